/*
 * Turns one log entry into the text appended to the log file. FormatEntry builds the readable
 * block, then asks EntryJSON for the same entry as compact JSON and adds that line only if it is
 * not empty. The two forms differ on non-finite numbers: the block still shows the entry, while
 * one such number anywhere in the details drops its JSON line. Nothing here keeps state between
 * calls.
 */
#include "logs/entry.hpp"

#include <cmath>

#include "util/json_writer.hpp"

namespace zeve::logs {
namespace {

// Non-finite numbers have no JSON form; such an entry gets no JSON line.
bool encodable(const boost::json::value& v) {
  // Arrays and objects are walked recursively, so one NaN deep inside a nested list rejects the
  // whole value.
  switch (v.kind()) {
    case boost::json::kind::double_:
      return std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& item : v.get_array()) {
        if (!encodable(item)) return false;
      }
      return true;
    case boost::json::kind::object:
      for (const auto& member : v.get_object()) {
        if (!encodable(member.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::string FormatDetailValue(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::int64:
      return std::to_string(v.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      double d = v.get_double();
      // NaN and the infinities are handled first, so FormatNumber gets only finite values.
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      return json::FormatNumber(d);
    }
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    default:
      // Maps and lists: compact JSON (a non-finite number inside shows as null).
      return json::Serialize(v);
  }
}

std::string FormatBlock(const LogEntry& e) {
  std::string out;
  out.reserve(128 + e.Message.size() + e.Error.size());
  out.append("[").append(e.Timestamp).append("] [").append(e.Level).append("]");
  if (!e.Component.empty()) out.append(" [").append(e.Component).append("]");
  out.append(" ").append(e.Message);
  // The line number is shown only together with a file, whereas EntryJSON tests the two
  // separately.
  if (!e.File.empty()) {
    out.append("\n  LOCATION: ").append(e.File).append(":").append(std::to_string(e.Line));
  }
  if (!e.Function.empty()) out.append("\n  FUNCTION: ").append(e.Function);
  if (!e.Error.empty()) out.append("\n  ERROR: ").append(e.Error);
  if (!e.Details.empty()) {
    out.append("\n  DETAILS:");
    for (const auto& [key, value] : e.Details) {
      out.append("\n    ").append(key).append(": ").append(FormatDetailValue(value));
    }
  }
  return out;
}

std::string EntryJSON(const LogEntry& e) {
  // All details are checked before the writer starts, so a rejected entry gives an empty string
  // and not a half-written object.
  for (const auto& [key, value] : e.Details) {
    if (!encodable(value)) return {};
  }
  json::Writer w;
  w.BeginObject();
  w.Member("timestamp", e.Timestamp).Member("level", e.Level).Member("message", e.Message);
  if (!e.Component.empty()) w.Member("component", e.Component);
  if (!e.Error.empty()) w.Member("error", e.Error);
  if (!e.StackTrace.empty()) w.Member("stackTrace", e.StackTrace);
  if (!e.Details.empty()) {
    w.Key("details").BeginObject();
    for (const auto& [key, value] : e.Details) w.Key(key).Value(value);
    w.EndObject();
  }
  if (!e.File.empty()) w.Member("file", e.File);
  if (e.Line != 0) w.Member("line", int64_t{e.Line});
  if (!e.Function.empty()) w.Member("function", e.Function);
  w.EndObject();
  return w.Take();
}

std::string FormatEntry(const LogEntry& entry) {
  std::string out = FormatBlock(entry);
  // The block ends without a line break: the first one here ends its last line, the second makes
  // the empty line.
  out.append("\n\n");
  if (std::string json = EntryJSON(entry); !json.empty()) {
    out.append("JSON: ").append(json).append("\n");
  }
  out.append("---\n\n");
  return out;
}

}  // namespace zeve::logs
