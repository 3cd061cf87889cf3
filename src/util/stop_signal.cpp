/*
 * A flag under a mutex, set once and never cleared. Waiters test it before sleeping and after each
 * wake-up, so a stop that came earlier is not missed.
 */
#include "util/stop_signal.hpp"

namespace zeve::util {

void StopSignal::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

bool StopSignal::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

bool StopSignal::SleepFor(std::chrono::milliseconds d) const {
  return SleepUntil(std::chrono::steady_clock::now() + d);
}

bool StopSignal::SleepUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(mu_);
  return !cv_.wait_until(lock, t, [&] { return stopped_; });
}

}  // namespace zeve::util
