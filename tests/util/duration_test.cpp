/*
 * Pins down the text notation that ParseDuration accepts, comparing each result as a signed 64-bit
 * count of nanoseconds. One table pairs accepted texts with exact values, a second lists texts
 * that must be refused, and a last test fixes the wording of three errors. Both tables run through
 * loops that print the offending text on failure, so a new case needs only a new row.
 */
#include "util/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zeve {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct ValidCase {
  const char* text;
  // Coarser chrono units convert to this implicitly and without loss, so a row may state its value
  // in hours or milliseconds.
  nanoseconds want;
};

TEST(Duration, ReadsValidNotation) {
  // Groups add up in any order of units, and a leading sign covers the whole sum: "-2m3.4s" is
  // -(120 s + 3.4 s) = -123.4 s. The row of nineteen 3s guards rounding: the exact product is a
  // tiny part of a nanosecond below 1200000000000, so cutting it off would give 1199999999999 and
  // fail.
  const ValidCase cases[] = {
      {"0", nanoseconds{0}},
      {"-0", nanoseconds{0}},
      {"+0", nanoseconds{0}},
      {"0s", nanoseconds{0}},
      {"5s", seconds{5}},
      {"1478s", seconds{1478}},
      {"-5s", seconds{-5}},
      {"+5s", seconds{5}},
      {"5.0s", seconds{5}},
      {"5.6s", milliseconds{5600}},
      {"5.s", seconds{5}},
      {".5s", milliseconds{500}},
      {"1.004s", milliseconds{1004}},
      {"100.00100s", seconds{100} + milliseconds{1}},
      {"10ns", nanoseconds{10}},
      {"11us", microseconds{11}},
      {"12\u00b5s", microseconds{12}},
      {"12\u03bcs", microseconds{12}},
      {"13ms", milliseconds{13}},
      {"15m", minutes{15}},
      {"16h", hours{16}},
      {"1.5h", minutes{90}},
      {"-1.5h", minutes{-90}},
      {"1h30m", minutes{90}},
      {"10.5s4m", minutes{4} + milliseconds{10500}},
      {"-2m3.4s", -(minutes{2} + milliseconds{3400})},
      {"1h2m3s4ms5us6ns",
       hours{1} + minutes{2} + seconds{3} + milliseconds{4} + microseconds{5} + nanoseconds{6}},
      {"39h9m14.425s", hours{39} + minutes{9} + milliseconds{14425}},
      {"52763797000ns", nanoseconds{52763797000}},
      // Fractions of an hour stay exact to the nanosecond.
      {"0.3333333333333333333h", minutes{20}},
      {"0.830103483285477580700h", minutes{49} + seconds{48} + nanoseconds{372539827}},
      {"0.100000000000000000000h", minutes{6}},
      {"9007199254740993ns", nanoseconds{(int64_t{1} << 53) + 1}},
      // The ends of the range.
      {"9223372036854775807ns", nanoseconds{INT64_MAX}},
      {"9223372036854775.807us", nanoseconds{INT64_MAX}},
      {"9223372036s854ms775us807ns", nanoseconds{INT64_MAX}},
      {"-9223372036s854ms775us808ns", nanoseconds{INT64_MIN}},
      {"-9223372036854775808ns", nanoseconds{INT64_MIN}},
      {"-9223372036854775.808us", nanoseconds{INT64_MIN}},
      {"-2562047h47m16.854775808s", nanoseconds{INT64_MIN}},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // The assertion ends the test at the first refused text, so the count below is read only from
    // a result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(Duration, RefusesMalformedAndOutOfRange) {
  // The positive limit is one nanosecond smaller than the negative one, so 9223372036854775808ns
  // is refused here yet accepted with a minus sign. 3000000h is 1.08e19 ns, which would fit an
  // unsigned 64-bit count but not the signed one.
  const char* cases[] = {
      "",
      "3",  // a number needs a unit unless it is a lone zero
      "00",
      "1.5",
      "-",
      "s",
      ".",
      "-.",
      ".s",
      "+.s",
      "1d",   // unknown unit
      "1 h",  // blanks are not part of the notation
      "1h ",
      " 1h",
      "5s.",
      "--5s",
      "\x85\x85",
      "\xff\xff",
      "9223372036854775808ns",
      "9223372036854775.808us",
      "9223372036854ms775us808ns",
      "-9223372036854775809ns",
      "3000000h",
      "99999999999999999999ns",
      // Two groups whose sum only fits modulo 2^64 must not wrap around to zero.
      "9223372036854775808ns9223372036854775808ns",
      "-9223372036854775808ns9223372036854775808ns",
  };
  for (const char* text : cases) {
    auto got = ParseDuration(text);
    // The streamed message is evaluated only when the check fails, which is when a value exists to
    // print.
    EXPECT_FALSE(got.has_value()) << "accepted \"" << text << "\" as " << got->count();
  }
}

TEST(Duration, ErrorsNameTheProblem) {
  // The full input is quoted in each message; an unknown unit is quoted separately as well.
  EXPECT_EQ(ParseDuration("3").error().message(), "missing unit in duration \"3\"");
  EXPECT_EQ(ParseDuration("2d").error().message(), "unknown unit \"d\" in duration \"2d\"");
  EXPECT_EQ(ParseDuration("x").error().message(), "invalid duration \"x\"");
}

}  // namespace
}  // namespace zeve
