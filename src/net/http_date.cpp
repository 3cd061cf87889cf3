/*
 * Formats the current UTC time as a Date header value and keeps the text per thread, so calls
 * within the same second reuse it.
 */
#include "net/http_date.hpp"

#include <cstdio>
#include <ctime>

#include "util/calendar.hpp"

namespace zeve::net::detail {

std::string_view HttpDateNow() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[32];
  thread_local int length = 0;

  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm tm{};
    calendar::UtcFields(now, tm);
    length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    cachedSecond = now;
  }
  // The view points into this thread's buffer, which a later call on the thread may overwrite, so
  // copy it before then.
  return {text, static_cast<std::size_t>(length)};
}

}  // namespace zeve::net::detail
