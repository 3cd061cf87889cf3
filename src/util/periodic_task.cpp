#include "util/periodic_task.hpp"

#include <algorithm>

namespace zeve::util {

SteadyTime NextDue(SteadyTime due, SteadyTime now, std::chrono::nanoseconds period) {
  period = std::max<std::chrono::nanoseconds>(period, kMinPeriod);
  SteadyTime next = due + period;
  if (now < next) return next;
  return due + ((now - due) / period) * period;
}

void RunPeriodically(const StopSignal& stop, std::chrono::nanoseconds period,
                     const PeriodicStep& step) {
  SteadyTime due = std::chrono::steady_clock::now();
  step(stop);
  while (!stop.Stopped()) {
    due = NextDue(due, std::chrono::steady_clock::now(), period);
    if (!stop.SleepUntil(due)) return;  // early, as soon as the task is stopped
    step(stop);
  }
}

PeriodicTask::PeriodicTask(std::chrono::nanoseconds period, PeriodicStep step)
    : thread_([this, period, step = std::move(step)] { RunPeriodically(stop_, period, step); }) {}

PeriodicTask::~PeriodicTask() { Stop(); }

void PeriodicTask::RequestStop() { stop_.Stop(); }

void PeriodicTask::Stop() {
  stop_.Stop();
  // The step may stop its own task: its thread is then joined by whoever stops it next, or by
  // the destructor, which never runs on it.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

}  // namespace zeve::util
