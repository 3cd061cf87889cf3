/*
 * Compares the writer's output with the exact expected text, so a change in escaping, number form
 * or member order shows up as a failure. Strings and numbers are tested through their own
 * functions first, then a Writer chains them into one object.
 */
#include "util/json_writer.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace zeve::json {
namespace {

TEST(JsonWriter, EscapesHtmlControlAndInvalidUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff!", R"("bad\ufffd!")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc3", R"("\ufffd")"},
  };
  // Broken UTF-8 does not fail: a stray 0xff and a lead byte cut off by the end of the text each
  // become one replacement character.
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Texts are scanned in blocks: a byte to escape must be found wherever it falls in a block, and
// plain text around it must come through whole.
TEST(JsonWriter, EscapesAtEveryPositionOfLongTexts) {
  struct Special {
    std::string in, want;
  } specials[] = {{"<", "\\u003c"},    {">", "\\u003e"},         {"&", "\\u0026"},
                  {"\"", "\\\""},      {"\\", "\\\\"},           {"\n", "\\n"},
                  {"\x1f", "\\u001f"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"},
                  {"\x7f", "\x7f"}};
  const std::string filler = "The quick brown fox jumps over the lazy dog, 0123456789.";
  for (const Special& sp : specials) {
    // The bound is inclusive: the filler has 56 characters, so each special is tried at 57 places,
    // the last after all of it.
    for (size_t at = 0; at <= filler.size(); ++at) {
      std::string in = filler.substr(0, at) + sp.in + filler.substr(at);
      std::string out;
      AppendString(out, in);
      EXPECT_EQ(out, "\"" + filler.substr(0, at) + sp.want + filler.substr(at) + "\"")
          << "special " << sp.want << " at " << at;
    }
  }
}

// Plain digits are used for 0.000001 and for 12345678901234567000, an exponent for 1e-7 and from
// 1e21 on.
TEST(JsonWriter, NumbersUseShortestRoundTripForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {123456789012, "123456789012"},
      {-2.5e-9, "-2.5e-9"},
      {0.000001, "0.000001"},
      {1.2345e25, "1.2345e+25"},
      {1.2345678901234567e19, "12345678901234567000"},  // not the exact 12345678901234567168
      {9007199254740993.0, "9007199254740992"},
      {-0.0, "-0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want);
}

TEST(JsonWriter, StructOrderKeptMapKeysSorted) {
  Writer w;
  // Members keep the order of the calls, z, m, a, while the parsed object's keys b, a come out as
  // a, b.
  w.BeginObject().Member("z", "1").Key("m").Value(boost::json::parse(R"({"b":1,"a":[true,null]})"));
  w.Member("a", int64_t{-3}).EndObject();
  EXPECT_EQ(w.str(), R"({"z":"1","m":{"a":[true,null],"b":1},"a":-3})");
}

}  // namespace
}  // namespace zeve::json
