// One error-log entry and its two written forms: the human-readable block and the JSON line.
#pragma once

#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <string_view>

namespace zeve::logs {

// The level of an entry; the levels in use are the three below. FATAL does not end the process.
using LogLevel = std::string;
inline constexpr std::string_view kLevelInfo = "INFO";
inline constexpr std::string_view kLevelError = "ERROR";
inline constexpr std::string_view kLevelFatal = "FATAL";

// Extra facts of an entry, listed by key in ascending byte order.
using Details = std::map<std::string, boost::json::value>;

// Fields in the order of the JSON line; empty texts, a zero line and an empty map are left out.
struct LogEntry {
  std::string Timestamp;  // local "2006-01-02 15:04:05.000"
  LogLevel Level;
  std::string Message;
  std::string Component;
  std::string Error;
  std::string StackTrace;  // nothing fills it; kept for the record's shape
  logs::Details Details;
  std::string File;
  int Line = 0;
  std::string Function;
};

// Everything appended to the file for one entry: the block, an empty line, "JSON: " and the
// JSON line (left out when the entry cannot be encoded), then "---" and an empty line.
std::string FormatEntry(const LogEntry& entry);

// The human-readable block, without a final line break.
std::string FormatBlock(const LogEntry& entry);

// The compact JSON of the entry, or empty when it cannot be encoded (a non-finite number).
std::string EntryJSON(const LogEntry& entry);

// A detail value as the block shows it: texts unquoted, numbers and booleans bare, maps and
// lists as compact JSON.
std::string FormatDetailValue(const boost::json::value& value);

}  // namespace zeve::logs
