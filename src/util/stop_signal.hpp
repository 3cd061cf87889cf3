// A stop request that long-running work polls between its steps and that cuts its pauses short.
// A plain mutex and condition variable, not std::stop_token: a stop-aware wait registers a stop
// callback, and a callback removed while the stop runs it waits on std::atomic::wait, which GCC
// 12 builds for MinGW-w64 (no futex) as a check of the value before its lock and a wake-up
// without it, so that wait can sleep forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zeve::util {

class StopSignal {
 public:
  void Stop();
  bool Stopped() const;
  // Waits for d; false when the signal was (or becomes) set first.
  bool SleepFor(std::chrono::milliseconds d) const;
  // Waits until t; false when the signal was (or becomes) set first.
  bool SleepUntil(std::chrono::steady_clock::time_point t) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace zeve::util
