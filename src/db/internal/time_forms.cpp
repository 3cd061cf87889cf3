#include "db/internal/time_forms.hpp"

#include "util/text.hpp"

namespace zeve::db {
namespace {

char* twoDigits(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

bool AppendRFC3339Nano(std::string& out, const Time& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return false;

  char buf[kMaxRFC3339Size];
  char* p = buf;
  p = twoDigits(p, static_cast<unsigned>(year / 100));
  p = twoDigits(p, static_cast<unsigned>(year % 100));
  *p++ = '-';
  p = twoDigits(p, month);
  *p++ = '-';
  p = twoDigits(p, day);
  *p++ = 'T';
  p = twoDigits(p, static_cast<unsigned>(rem / 3600));
  *p++ = ':';
  p = twoDigits(p, static_cast<unsigned>(rem % 3600 / 60));
  *p++ = ':';
  p = twoDigits(p, static_cast<unsigned>(rem % 60));
  if (t.nanos != 0) {
    *p++ = '.';
    char digits[9];
    uint32_t n = static_cast<uint32_t>(t.nanos);
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (digits[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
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

std::optional<std::string> FormatLogKeyTime(const Time& t) {
  std::string out;
  if (!AppendRFC3339Nano(out, t.UTC())) return std::nullopt;
  return out;
}

std::string FormatRFC3339OrEmpty(const Time& t) {
  if (t.IsZero()) return {};
  return FormatRFC3339(t.UTC()).value_or(std::string());
}

Time ParseTimeRFC3339(std::string_view text) {
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty()) return Time{};
  return ParseRFC3339(trimmed).value_or(Time{});
}

}  // namespace zeve::db
