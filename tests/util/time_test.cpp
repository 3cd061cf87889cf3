/*
 * Round trips between RFC 3339 text and Time, with the malformed and out-of-range cases that must
 * yield no value.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

namespace zeve {
namespace {

TEST(Time, FormatsTrimmedFractionAndOffset) {
  auto t = ParseRFC3339("2024-03-05T10:20:30.500+02:00");
  ASSERT_TRUE(t);
  // The offset is kept until UTC() moves 10:20 at +02:00 to 08:20; FormatRFC3339 drops the
  // fraction.
  EXPECT_EQ(*FormatRFC3339Nano(*t), "2024-03-05T10:20:30.5+02:00");
  EXPECT_EQ(*FormatRFC3339Nano(t->UTC()), "2024-03-05T08:20:30.5Z");
  EXPECT_EQ(*FormatRFC3339(t->UTC()), "2024-03-05T08:20:30Z");
  EXPECT_EQ(*FormatRFC3339Nano(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time{}.IsZero());
}

TEST(Time, ParseRejectsMalformedText) {
  for (const char* bad :
       {"", "2024-03-05", "2024-03-05T10:20:30", "2024-13-05T10:20:30Z", "2023-02-29T00:00:00Z",
        "2024-03-05T10:20:30.Z", "2024-03-05T10:20:30.1234567891Z", "2024-03-05 10:20:30Z",
        "2024-03-05T10:20:30Zx"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  // Nine fraction digits are the limit: one second and one nanosecond make 1,000,000,001.
  auto t = ParseRFC3339("1970-01-01T00:00:01.000000001Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UnixNanos(), 1'000'000'001);
}

TEST(Time, YearOutsideFourDigitsCannotBeFormatted) {
  Time t{253402300800, 0, 0};  // 10000-01-01
  EXPECT_FALSE(FormatRFC3339Nano(t));
}

}  // namespace
}  // namespace zeve
