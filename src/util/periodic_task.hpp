// Background work that runs a step at once and then once per period until it is stopped, on a
// thread of its own. A stop wakes the wait at once; a step under way finishes first (it may
// watch the stop signal to end sooner). Runs missed while a step overran are not queued.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "util/stop_signal.hpp"

namespace zeve::util {

using SteadyTime = std::chrono::steady_clock::time_point;

// The shortest period: a zero or negative one is taken as this, so a loop always waits.
inline constexpr std::chrono::milliseconds kMinPeriod{1};

// When the run after the one due at `due` falls, given that it ended at now: the following
// point of the grid due + k * period, or, when points passed meanwhile, the latest of them (one
// pending run, started at once; the others dropped).
SteadyTime NextDue(SteadyTime due, SteadyTime now, std::chrono::nanoseconds period);

using PeriodicStep = std::function<void(const StopSignal& stop)>;

// The loop itself, on the calling thread: step at once, then at each NextDue, until stop is
// set; returns without waiting for the next run.
void RunPeriodically(const StopSignal& stop, std::chrono::nanoseconds period,
                     const PeriodicStep& step);

class PeriodicTask {
 public:
  // Starts the thread; the first step runs at once.
  PeriodicTask(std::chrono::nanoseconds period, PeriodicStep step);
  ~PeriodicTask();  // Stop()
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Wakes the wait and tells the step; returns at once.
  void RequestStop();
  // RequestStop, then waits for the thread (not when called from the task's own step).
  void Stop();

 private:
  StopSignal stop_;
  std::thread thread_;
  std::once_flag joined_;
};

}  // namespace zeve::util
