/*
 * Tables of inputs and exact results for trimming, lowercasing, server id normalization and number
 * text. Broken UTF-8 is the recurring edge case: trimming leaves such bytes as they are, while
 * lowercasing replaces them.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zeve::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The last case passes its length, 4, because a plain literal starting with a NUL would be read
  // as empty.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},
      {"\u00a0srv\u3000", "srv"},  // no-break space, ideographic space
      {"\u2003\u2028srv\u202f\u205f", "srv"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},  // letters outside ASCII stay
      {"\u200bsrv", "\u200bsrv"},          // zero-width space is not white space
      {"srv\xc2", "srv\xc2"},              // a broken sequence is not white space
      {"\x85srv", "\x85srv"},              // a lone continuation byte neither
      {std::string_view("\0srv", 4), std::string_view("\0srv", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::TrimSpace(c.in), c.want) << c.in;
}

// The same stray byte 0xff survives TrimSpace but becomes U+FFFD in ToLower.
TEST(Text, LowerAndTrimOfMixedText) {
  EXPECT_EQ(text::TrimSpace("\u00a0\u3000 a b\t\u2003"), "a b");
  EXPECT_EQ(text::TrimSpace("\xff "), "\xff");
  EXPECT_EQ(text::ToLower("ÄBC ÉCOLE Straße"), "äbc école straße");
  EXPECT_EQ(text::ToLower("A\xffZ"), "a\uFFFDz");
  EXPECT_EQ(text::NormalizeServerId("  GMOD-Ab  "), "gmod-ab");
}

// Normalizing trims and lowercases, also outside ASCII; an id made of white space alone gives an
// empty string, not an error.
TEST(Text, LowerCasesEveryLetterAndNormalizesServerIds) {
  EXPECT_EQ(text::ToLower("MyServer-01_\u00c9"), "myserver-01_\u00e9");
  // One form for the bridge, the rate-limit buckets and the store keys alike.
  EXPECT_EQ(text::NormalizeServerId("\u00a0 SRV-\u00c4\u00d6-1\t"), "srv-\u00e4\u00f6-1");
  EXPECT_EQ(text::NormalizeServerId(" \u3000 "), "");
}

TEST(Text, FloatTextForms) {
  struct Case {
    double value;
    const char* want;
  };
  // Unlike the JSON writer, this form turns to an exponent at 1e6 and at 1e-5, with at least two
  // exponent digits: 999999 stays plain, 1234567 becomes 1.234567e+06.
  const Case cases[] = {
      {42, "42"},
      {0.5, "0.5"},
      {123456, "123456"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {7.6561198e16, "7.6561198e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0, "0"},
      {-0.0, "-0"},
      {-1.5, "-1.5"},
      {1e100, "1e+100"},
      {-2.5e-7, "-2.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::FloatText(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace zeve::text
