/*
 * Parses a signed duration by adding up its number-and-unit groups in nanoseconds. For each group
 * ParseDuration takes the whole digits, the fraction and the unit in text order, and the helpers
 * shorten the view they are given as they go. Sums are unsigned magnitudes of at most 2^63, and
 * the sign is applied last, so the most negative value can be reached.
 */
#include "util/duration.hpp"

#include <cstdint>
#include <string>

namespace zeve {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small letter mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<Error> invalid(std::string_view text) {
  return Fail("invalid duration \"" + std::string(text) + "\"", errc::kInvalid);
}

// Consumes leading digits; false when the value no longer fits the duration range.
bool leadingInt(std::string_view& s, uint64_t& value) {
  value = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before multiplying: the product plus a digit is then at most 2^63 + 9, which uint64_t
    // holds, and the test below rejects the excess.
    if (value > kLimit / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading fraction digits; digits beyond what fits only stop adding precision.
void leadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool saturated = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Surplus digits are still consumed, so that the unit after them is found; value and scale
    // stop together and keep matching.
    if (saturated) continue;
    if (value > (kLimit - 1) / 10) {
      saturated = true;
      continue;
    }
    uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      saturated = true;
      continue;
    }
    value = next;
    // The fraction is value / scale: ".25" gives 25 and 100, ".05" gives 5 and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Also reached by "+0" and "-0"; "00" goes on to the loop and fails for want of a unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return invalid(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s.front() == '.' || isDigit(s.front()))) return invalid(text);

    size_t before = s.size();
    uint64_t whole = 0;
    if (!leadingInt(s, whole)) return invalid(text);
    bool hasWhole = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      size_t afterDot = s.size();
      leadingFraction(s, fraction, scale);
      hasFraction = s.size() != afterDot;
    }
    if (!hasWhole && !hasFraction) return invalid(text);  // ".s", "-.h"

    // The unit runs up to the next digit or dot, so "1h30m" splits after "h", while "1h 30m"
    // yields the unknown unit "h ".
    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' && !isDigit(s[unitLength])) ++unitLength;
    if (unitLength == 0) {
      return Fail("missing unit in duration \"" + std::string(text) + "\"", errc::kInvalid);
    }
    std::string_view unitName = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (unit == nullptr) {
      return Fail("unknown unit \"" + std::string(unitName) + "\" in duration \"" +
                      std::string(text) + "\"",
                  errc::kInvalid);
    }

    // Dividing the limit avoids an overflowing product: for hours the largest whole number allowed
    // is 2562047.
    if (whole > kLimit / unit->nanos) return invalid(text);
    uint64_t group = whole * unit->nanos;
    // "1.5h" has whole 1, fraction 5 and scale 10: 3.6e12 + 5 * 3.6e11 = 5.4e12 ns. The cast drops
    // parts of a nanosecond, so "1.5ns" gives 1.
    if (fraction > 0) {
      // A double keeps fractions of an hour exact to the nanosecond; the addend is at most
      // one unit (3.6e12 ns), so it cannot overflow here.
      group += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit->nanos) / scale));
      if (group > kLimit) return invalid(text);
    }
    if (group > kLimit - total) return invalid(text);  // checked before adding: no wrap-around
    total += group;
  }

  if (negative) {
    // 2^63 does not fit int64_t, so it cannot be cast and negated like the smaller magnitudes.
    if (total == kLimit) return std::chrono::nanoseconds{INT64_MIN};
    return std::chrono::nanoseconds{-static_cast<int64_t>(total)};
  }
  // The positive range ends one lower: 9223372036854775808ns is accepted only with a minus sign.
  if (total > kLimit - 1) return invalid(text);
  return std::chrono::nanoseconds{static_cast<int64_t>(total)};
}

}  // namespace zeve
