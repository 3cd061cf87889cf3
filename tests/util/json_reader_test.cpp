/*
 * Parses small JSON literals and checks what the field readers make of them: which key matches,
 * which types are accepted, and what happens to the output variable when a field is null or
 * missing.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

namespace zeve::json {
namespace {

TEST(JsonReader, ReadsFirstValueOnly) {
  auto v = ParseFirst(R"({"a":1} trailing garbage)");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->as_object().at("a").as_int64(), 1);
  EXPECT_TRUE(ParseFirst("123").has_value());
  EXPECT_FALSE(ParseFirst("").has_value());
  EXPECT_FALSE(ParseFirst(R"({"a":)").has_value());
}

TEST(JsonReader, FieldRulesExactThenCaseInsensitiveAndTypeChecked) {
  auto v = ParseFirst(R"({"ServerID":"x","serverId":"exact","n":1.0,"m":7,"s":null,"b":true})");
  ASSERT_TRUE(v);
  const auto& o = v->as_object();
  // The exact key wins although the other spelling comes first; SERVERID matches neither exactly,
  // so case is ignored and the earlier one, x, is taken.
  std::string s = "keep";
  ASSERT_TRUE(ReadString(o, "serverId", s));
  EXPECT_EQ(s, "exact");
  ASSERT_TRUE(ReadString(o, "SERVERID", s));
  EXPECT_EQ(s, "x");
  s = "keep";
  ASSERT_TRUE(ReadString(o, "s", s));
  EXPECT_EQ(s, "keep");
  int64_t n = 0;
  // 1.0 is whole but written as a floating-point number, so an integer read refuses it.
  EXPECT_FALSE(ReadInt(o, "n", n));
  ASSERT_TRUE(ReadInt(o, "m", n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(ReadString(o, "m", s));
  std::optional<bool> b;
  ASSERT_TRUE(ReadOptionalBool(o, "b", b));
  EXPECT_EQ(b, true);
  std::optional<std::string> absent;
  ASSERT_TRUE(ReadOptionalString(o, "missing", absent));
  EXPECT_FALSE(absent);
}

}  // namespace
}  // namespace zeve::json
