// The background tasks a service owner started, in start order, so that it can stop them in
// the reverse order: first every wait is woken (nothing new begins while the owner stops its
// other parts), then each task is waited for, the last started first.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zeve::util {

class TaskList {
 public:
  struct Task {
    std::string name;
    std::function<void()> requestStop;  // returns at once
    std::function<void()> wait;         // returns once the task has ended
  };

  // A started task. One added while Join runs is still stopped by it.
  void Add(Task task);

  // Wakes every task, the last started first; returns at once.
  void RequestStop();
  // RequestStop, then waits for each task, the last started first; each task once.
  void Join();

  // The names in the order Join waited for them (tests and diagnostics).
  std::vector<std::string> Stopped() const;

 private:
  mutable std::mutex mu_;  // guards the lists, never held while a task is told or waited for
  std::vector<Task> tasks_;
  std::vector<std::string> stopped_;
};

}  // namespace zeve::util
