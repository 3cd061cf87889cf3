/*
 * Converts between instants, civil dates and text. A Time holds UTC seconds and nanoseconds and
 * carries its offset beside them, so the offset comes in only when civilOf splits a time into
 * fields and when ParseRFC3339 takes it off the written clock time. Divisions of values that may
 * be negative are corrected to round down, which keeps times before the epoch right. DaysFromCivil
 * and CivilFromDays are each other's inverse and do the day counting for both directions.
 */
#include "util/time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "util/calendar.hpp"

namespace zeve {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The offset belongs to the given instant, not to the present moment, so a time from the other
// side of a clock change gets the offset that held then.
int32_t localOffsetAt(int64_t unixSeconds) {
  return calendar::LocalOffsetSeconds(static_cast<time_t>(unixSeconds));
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Splits the local clock time into a day number and the seconds within that day. Division
// truncates toward zero, so a negative remainder borrows a day: -1 gives day 0 and -1, corrected
// to day -1 and 86399, which is 1969-12-31 23:59:59.
Civil civilOf(const Time& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>((rem % 3600) / 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Returns the position after the two digits so that calls can be chained; v must be below 100, or
// the first character is no digit.
char* twoDigits(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Without printf: records and log keys format several times each.
bool appendRFC3339(std::string& out, const Time& t, bool withFraction) {
  const Civil c = civilOf(t);
  // Checked on the year after the offset is applied and before anything is written, so out is
  // untouched on failure. It also keeps both halves of the year within two digits.
  if (c.year < 0 || c.year > 9999) return false;

  // The longest text fills it exactly: 19 characters of date and time, 10 of fraction and 6 of
  // offset.
  char buf[kMaxRFC3339Size];
  char* p = buf;
  p = twoDigits(p, static_cast<unsigned>(c.year / 100));
  p = twoDigits(p, static_cast<unsigned>(c.year % 100));
  *p++ = '-';
  p = twoDigits(p, c.month);
  *p++ = '-';
  p = twoDigits(p, c.day);
  *p++ = 'T';
  p = twoDigits(p, c.hour);
  *p++ = ':';
  p = twoDigits(p, c.minute);
  *p++ = ':';
  p = twoDigits(p, c.second);
  if (withFraction && t.nanos != 0) {
    *p++ = '.';
    char digits[9];
    uint32_t n = static_cast<uint32_t>(t.nanos);
    // Filled from the last digit backwards, so leading zeros are kept: 5,000,000 ns becomes
    // 005000000 and, once trimmed, ".005".
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    // The trimming loop needs no lower bound, because nanos is not zero here and some digit stops
    // it.
    int len = 9;
    while (digits[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    // The sign is written first and the rest works on the magnitude: -12600 gives '-', then 3
    // hours and 30 minutes, "-03:30".
    int32_t off = t.offsetSeconds;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = twoDigits(p, static_cast<unsigned>(off / 3600));
    *p++ = ':';
    p = twoDigits(p, static_cast<unsigned>(off % 3600 / 60));
  }
  out.append(buf, static_cast<size_t>(p - buf));
  return true;
}

std::optional<std::string> formatRFC3339(const Time& t, bool withFraction) {
  std::string out;
  if (!appendRFC3339(out, t, withFraction)) return std::nullopt;
  return out;
}

// Reads exactly count decimal digits and checks the length itself, so callers may pass a position
// near or past the end. On failure value may hold a partial number.
bool digits(std::string_view s, size_t pos, size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char ch = s[pos + i];
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  return true;
}

}  // namespace

// Counts in years that begin in March, which puts the leap day last, and in eras of 400 years,
// which all have 146097 days. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year
// 306, day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March as 0 to February as 11. For m above 2 the -3 wraps in unsigned
  // arithmetic and still comes out as m - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step. Day 0 gives era 4, day of era 135080, year of era 369 and day
// of year 306; that is month index 10, so January 1, and the final step turns 1969 into 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

Time Time::Now() {
  Time t = NowUTC();
  t.offsetSeconds = localOffsetAt(t.unixSeconds);
  return t;
}

Time Time::NowUTC() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return FromUnixNanos(ns);
}

// Keeps nanos non-negative whatever the sign of ns: -1 becomes second -1 with 999,999,999 ns.
Time Time::FromUnixNanos(int64_t ns, int32_t offsetSeconds) {
  int64_t sec = ns / kNanosPerSecond;
  int64_t rem = ns % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --sec;
  }
  return Time{sec, static_cast<int32_t>(rem), offsetSeconds};
}

int64_t Time::UnixNanos() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The one-second margin leaves room for nanos, so the sum below cannot overflow. The zero time
  // lies far below the range and gives the minimum.
  if (unixSeconds > kMax / kNanosPerSecond - 1) return kMax;
  if (unixSeconds < kMin / kNanosPerSecond + 1) return kMin;
  return unixSeconds * kNanosPerSecond + nanos;
}

Time Time::Local() const {
  Time t = *this;
  t.offsetSeconds = localOffsetAt(unixSeconds);
  return t;
}

Time Time::AddNanos(int64_t delta) const {
  Time t = *this;
  t.unixSeconds += delta / kNanosPerSecond;
  // Both parts are below one second in size, so a single carry or borrow is enough. With nanos 200
  // and delta -500, n is -300, which becomes 999,999,700 and one second less.
  int64_t n = static_cast<int64_t>(nanos) + delta % kNanosPerSecond;
  if (n < 0) {
    n += kNanosPerSecond;
    --t.unixSeconds;
  } else if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++t.unixSeconds;
  }
  t.nanos = static_cast<int32_t>(n);
  return t;
}

int64_t SubNanos(const Time& a, const Time& b) {
  // The product needs more than 64 bits: from the zero time to the epoch is about 6.2e19 ns, while
  // int64 ends near 9.2e18.
  __int128 d =
      static_cast<__int128>(a.unixSeconds - b.unixSeconds) * kNanosPerSecond + (a.nanos - b.nanos);
  if (d > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (d < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

bool AppendRFC3339Nano(std::string& out, const Time& t) { return appendRFC3339(out, t, true); }

std::optional<std::string> FormatRFC3339Nano(const Time& t) { return formatRFC3339(t, true); }
std::optional<std::string> FormatRFC3339(const Time& t) { return formatRFC3339(t, false); }

std::optional<Time> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test comes before the first direct index. 20 is the shortest valid text, 19
  // characters and a 'Z'; the digits call ahead of it checks its own bounds.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t frac = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth digit refuses the text rather than being rounded away.
      if (pos - start >= 9) return std::nullopt;
      frac = frac * 10 + (s[pos] - '0');
      ++pos;
    }
    size_t n = pos - start;
    if (n == 0) return std::nullopt;
    // Scales the digits read to nanoseconds: ".5" is 5 with n = 1, multiplied by ten eight times
    // to 500,000,000.
    for (size_t i = n; i < 9; ++i) frac *= 10;
    nanos = static_cast<int32_t>(frac);
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone, not even a space.
  if (pos != s.size()) return std::nullopt;
  // February is allowed 29 days here, and the leap-year test below then refuses the 29th in common
  // years. Second 60 is refused as well.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The fields are clock time at the written offset, so subtracting the offset gives UTC:
  // 00:30:00+01:00 is 23:30:00Z of the day before.
  int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  return Time{local - offset, nanos, offset};
}

std::string ConsoleTimestamp() {
  Civil c = civilOf(Time::Now());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u %02u:%02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// Milliseconds are cut, not rounded, so 999,999,999 ns prints as .999 and never runs into the next
// second.
std::string LocalTimestampMillis(const Time& t) {
  Civil c = civilOf(t.Local());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u.%03d",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                t.nanos / 1'000'000);
  return buf;
}

// The day is that of the machine's zone at this instant; the offset carried by t has no influence.
std::string LocalDate(const Time& t) {
  Civil c = civilOf(t.Local());
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                c.day);
  return buf;
}

}  // namespace zeve
