#include "util/calendar.hpp"

namespace zeve::calendar {

bool UtcFields(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }

int32_t LocalOffsetSeconds(std::time_t t) {
  // The local fields read back as if they were UTC differ from t by the offset.
  struct tm local {};
  if (localtime_s(&local, &t) != 0) return 0;
  const std::time_t asUtc = _mkgmtime(&local);
  if (asUtc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int32_t>(asUtc - t);
}

}  // namespace zeve::calendar
