/*
 * Fixes the text form of a log entry: a readable block, then the same data as one JSON line, then
 * a separator. The tests build entries by hand, with no logger or file involved, and compare the
 * formatted text. They cover full and nearly empty entries, detail values of different kinds, and
 * a value that JSON cannot hold.
 */
#include "logs/entry.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>

namespace zeve::logs {
namespace {

// An entry with every optional part filled in. Tests that need a variation change a single field
// of the copy they get.
LogEntry Fixture() {
  LogEntry e;
  e.Timestamp = "2024-05-06 07:08:09.123";
  e.Level = "ERROR";
  e.Message = "Instance registration failed";
  e.Component = "Manager";
  e.Error = "failed to register: connection refused";
  // Given with url before method, while both outputs are expected with method first.
  e.Details = {{"url", boost::json::value("https://backend/v1?a=1&b=2")},
               {"method", boost::json::value("POST")}};
  e.File = "main.cpp";
  e.Line = 42;
  e.Function = "main";
  return e;
}

TEST(LogEntryFormat, BlockJsonLineAndSeparator) {
  EXPECT_EQ(FormatEntry(Fixture()),
            "[2024-05-06 07:08:09.123] [ERROR] [Manager] Instance registration failed\n"
            "  LOCATION: main.cpp:42\n"
            "  FUNCTION: main\n"
            "  ERROR: failed to register: connection refused\n"
            "  DETAILS:\n"
            "    method: POST\n"
            "    url: https://backend/v1?a=1&b=2\n"
            "\n"
            "JSON: {\"timestamp\":\"2024-05-06 07:08:09.123\",\"level\":\"ERROR\","
            "\"message\":\"Instance registration failed\",\"component\":\"Manager\","
            "\"error\":\"failed to register: connection refused\","
            "\"details\":{\"method\":\"POST\",\"url\":\"https://backend/v1?a=1\\u0026b=2\"},"
            "\"file\":\"main.cpp\",\"line\":42,\"function\":\"main\"}\n"
            "---\n"
            "\n");
}

TEST(LogEntryFormat, EmptyFieldsLeaveNoTrace) {
  // Component, error, details and call site stay unset. Neither their lines in the block nor their
  // keys in the JSON may appear, not even as empty values.
  LogEntry e;
  e.Timestamp = "2024-05-06 07:08:09.000";
  e.Level = "INFO";
  // The line break is written raw in the block, so a message can span lines there. In the JSON it
  // is escaped, which keeps that part on one line.
  e.Message = "a <b> & c\nsecond line";
  EXPECT_EQ(FormatEntry(e),
            "[2024-05-06 07:08:09.000] [INFO] a <b> & c\nsecond line\n"
            "\n"
            "JSON: {\"timestamp\":\"2024-05-06 07:08:09.000\",\"level\":\"INFO\","
            "\"message\":\"a \\u003cb\\u003e \\u0026 c\\nsecond line\"}\n"
            "---\n"
            "\n");
}

// Plain strings go into the block without quotes or escapes. Arrays and objects are written as
// JSON there too, with keys sorted and "<" escaped. The largest uint64_t must keep all its digits,
// which a detour through double would lose.
TEST(LogEntryFormat, DetailValuesOfEveryKind) {
  struct Case {
    boost::json::value value;
    const char* block;
    const char* json;
  } cases[] = {
      {nullptr, "null", "null"},
      {"plain <text>", "plain <text>", "\"plain \\u003ctext\\u003e\""},
      {"", "", "\"\""},
      {int64_t{-42}, "-42", "-42"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615", "18446744073709551615"},
      {1.5, "1.5", "1.5"},
      {0.1, "0.1", "0.1"},
      {true, "true", "true"},
      {boost::json::parse(R"({"b":1,"a":["x",false]})"), R"({"a":["x",false],"b":1})",
       R"({"a":["x",false],"b":1})"},
      {boost::json::parse(R"([1,"<"])"), R"([1,"\u003c"])", R"([1,"\u003c"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDetailValue(c.value), c.block) << c.block;
    LogEntry e;
    // The key "k" is the only detail, so the closing brace in the search text also shows that
    // nothing follows the value.
    e.Details = {{"k", c.value}};
    std::string json = EntryJSON(e);
    EXPECT_NE(json.find(std::string("\"details\":{\"k\":") + c.json + "}"), std::string::npos)
        << json;
  }
}

// JSON has no notation for NaN, so the JSON line is left out as a whole while the block and the
// separator are still written.
TEST(LogEntryFormat, NonFiniteNumberDropsOnlyTheJsonLine) {
  LogEntry e = Fixture();
  e.Details = {{"ratio", boost::json::value(std::nan(""))}};
  std::string text = FormatEntry(e);
  EXPECT_NE(text.find("\n    ratio: NaN\n\n---\n\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("JSON: "), std::string::npos);
}

}  // namespace
}  // namespace zeve::logs
