// The clock that cache ages and rate-limit refills are measured on: monotonic (it does not jump
// when the wall clock is set) and replaceable so tests can move time by hand.
#pragma once

#include <chrono>
#include <functional>

namespace zeve {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;

inline MonotonicClock SteadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace zeve
