// A stop request that long-running work polls between its steps and that cuts its pauses short.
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

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace zeve::util
