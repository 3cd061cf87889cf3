// The duration notation used by settings: an optional sign, then one or more groups of a decimal
// number (optional fraction) and a unit (ns, us, µs, ms, s, m, h), as in "1h30m" or "-1.5h";
// "0" alone needs no unit.
#pragma once

#include <chrono>
#include <string_view>

#include "util/error.hpp"

namespace zeve {

// Reads text in the duration notation. Out-of-range values are errors, never wrapped around.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace zeve
