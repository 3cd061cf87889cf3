// Wall-clock times that carry their zone offset, and the text forms the node reads and writes:
// RFC 3339 (with up to nine fraction digits), log-key times, console and log-file stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeve {

struct Time {
  // Seconds of 0001-01-01T00:00:00Z relative to the Unix epoch: the "zero time".
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t unixSeconds = kZeroSeconds;  // the instant, seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                   // 0..999,999,999
  int32_t offsetSeconds = 0;           // zone offset east of UTC carried for formatting

  static Time Now();  // current instant with the local zone offset
  static Time NowUTC();
  static Time FromUnixNanos(int64_t nanos, int32_t offsetSeconds = 0);

  bool IsZero() const { return unixSeconds == kZeroSeconds && nanos == 0; }
  // Nanoseconds since the Unix epoch; saturates outside the int64 range.
  int64_t UnixNanos() const;
  Time UTC() const { return Time{unixSeconds, nanos, 0}; }
  Time Local() const;  // same instant with the local offset of that instant
  Time AddNanos(int64_t delta) const;

  // Instant comparison; the offset is presentation only.
  friend bool operator==(const Time& a, const Time& b) {
    return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos;
  }
  friend bool operator<(const Time& a, const Time& b) {
    return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.nanos < b.nanos;
  }
  friend bool operator>(const Time& a, const Time& b) { return b < a; }
  friend bool operator<=(const Time& a, const Time& b) { return !(b < a); }
  friend bool operator>=(const Time& a, const Time& b) { return !(a < b); }
};

// a - b in nanoseconds, saturating at the int64 range.
int64_t SubNanos(const Time& a, const Time& b);

// "2006-01-02T15:04:05.999999999-07:00": fraction trimmed of trailing zeros (none when zero),
// "Z" for a zero offset. Years outside 0..9999 cannot be written: nullopt.
std::optional<std::string> FormatRFC3339Nano(const Time& t);
// Longest text AppendRFC3339Nano writes.
inline constexpr size_t kMaxRFC3339Size = 35;
// Appends the text of FormatRFC3339Nano to out. False (nothing appended) when the year lies
// outside 0..9999.
bool AppendRFC3339Nano(std::string& out, const Time& t);
// The same to whole seconds.
std::optional<std::string> FormatRFC3339(const Time& t);
// Strict RFC 3339 with an optional fraction of 1..9 digits and "Z" or "+hh:mm"/"-hh:mm".
std::optional<Time> ParseRFC3339(std::string_view text);

// Local date and time for console lines: "2006/01/02 15:04:05".
std::string ConsoleTimestamp();
// Local "2006-01-02 15:04:05.000".
std::string LocalTimestampMillis(const Time& t);
// Local "2006-01-02".
std::string LocalDate(const Time& t);

// Civil calendar helpers (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);

}  // namespace zeve
