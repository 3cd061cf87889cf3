/*
 * Converts instants through gmtime_r and localtime_r, which fill the caller's struct instead of a
 * shared static one.
 */
#include "util/calendar.hpp"

namespace zeve::calendar {

bool UtcFields(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }

int32_t LocalOffsetSeconds(std::time_t t) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace zeve::calendar
