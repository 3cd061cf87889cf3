/*
 * Stops tasks in the reverse of the order they were added, so later ones may depend on earlier
 * ones.
 */
#include "util/task_list.hpp"

#include <utility>

namespace zeve::util {

void TaskList::Add(Task task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

void TaskList::RequestStop() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    // Copied so that the callbacks run without the lock and may call this list.
    tasks = tasks_;
  }
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    if (it->requestStop) it->requestStop();
  }
}

void TaskList::Join() {
  RequestStop();
  for (;;) {
    Task last;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      last = std::move(tasks_.back());
      tasks_.pop_back();
    }
    // Join repeats the request for every task, so requestStop must tolerate several calls.
    if (last.requestStop) last.requestStop();  // one added after the first RequestStop
    if (last.wait) last.wait();
    std::lock_guard lock(mu_);
    stopped_.push_back(last.name);
  }
}

std::vector<std::string> TaskList::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

}  // namespace zeve::util
