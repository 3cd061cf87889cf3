#include "db/internal/index_rebuilder.hpp"

#include <thread>

#include "util/text.hpp"

namespace zeve::db {

IndexRebuilder::IndexRebuilder(RebuildFn rebuild) : rebuild_(std::move(rebuild)) {}

IndexRebuilder::~IndexRebuilder() { StopAndWait(); }

bool IndexRebuilder::Ensure(std::string_view serverId) {
  std::string id = text::NormalizeServerId(serverId);
  if (id.empty()) return false;
  joinFinished();
  std::lock_guard lock(mu_);
  if (stopping_ || building_.contains(id)) return false;
  // Made under the lock, so the thread's last step (under the same lock) finds its own handle.
  building_.emplace(id, std::thread([this, id] {
                      rebuild_(id, stop_);
                      std::lock_guard done(mu_);
                      auto it = building_.find(id);
                      finished_.push_back(std::move(it->second));
                      building_.erase(it);
                      idle_.notify_all();
                    }));
  return true;
}

// Threads that have ended (or are about to: their last step is done) are joined outside the lock.
void IndexRebuilder::joinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    finished.swap(finished_);
  }
  for (std::thread& t : finished) t.join();
}

void IndexRebuilder::Wait() {
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return building_.empty(); });
  }
  joinFinished();
}

void IndexRebuilder::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.Stop();
}

void IndexRebuilder::StopAndWait() {
  Stop();
  Wait();
}

}  // namespace zeve::db
