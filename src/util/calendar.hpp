// The system's calendar conversions of an instant: UTC fields, and the local zone's offset.
#pragma once

#include <cstdint>
#include <ctime>

namespace zeve::calendar {

// The UTC fields of t; false when the system cannot convert it.
bool UtcFields(std::time_t t, std::tm& out);

// Seconds east of UTC of the local time zone at t (daylight saving included); 0 when unknown.
int32_t LocalOffsetSeconds(std::time_t t);

}  // namespace zeve::calendar
