#include "util/periodic_task.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zeve::util {

SteadyTime NextDue(SteadyTime due, SteadyTime now, std::chrono::nanoseconds period) {
  period = std::max<std::chrono::nanoseconds>(period, kMinPeriod);
  SteadyTime next = due + period;
  if (now < next) return next;
  return due + ((now - due) / period) * period;
}

void RunPeriodically(std::stop_token stop, std::chrono::nanoseconds period,
                     const PeriodicStep& step) {
  SteadyTime due = std::chrono::steady_clock::now();
  step(stop);
  std::mutex mu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    due = NextDue(due, std::chrono::steady_clock::now(), period);
    {
      std::unique_lock lock(mu);
      // Returns early, with stop requested, as soon as the task is stopped.
      wake.wait_until(lock, stop, due, [] { return false; });
    }
    if (stop.stop_requested()) return;
    step(stop);
  }
}

PeriodicTask::PeriodicTask(std::chrono::nanoseconds period, PeriodicStep step)
    : thread_([period, step = std::move(step)](std::stop_token stop) {
        RunPeriodically(stop, period, step);
      }) {}

PeriodicTask::~PeriodicTask() { Stop(); }

void PeriodicTask::RequestStop() { thread_.request_stop(); }

void PeriodicTask::Stop() {
  thread_.request_stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zeve::util
