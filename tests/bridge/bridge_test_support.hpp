// Helpers for the bridge's unit tests: a clock moved by hand, and the shared fixtures for
// environment variables and coroutines.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_to_completion.hpp"
#include "support/scoped_env.hpp"
#include "util/monotonic_clock.hpp"

namespace zeve::bridge::testing {

class FakeClock {
 public:
  // Far from the epoch, so "confirmed 25 hours ago" is representable.
  MonotonicInstant now = MonotonicInstant{} + std::chrono::hours(1000);
  void Advance(std::chrono::nanoseconds d) { now += d; }
  MonotonicClock Fn() {
    return [this] { return now; };
  }
};

using testsupport::RunToCompletion;
using testsupport::ScopedEnv;

}  // namespace zeve::bridge::testing
