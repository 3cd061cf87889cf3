#include "db/internal/index_rebuilder.hpp"

#include <thread>

#include "util/text.hpp"

namespace zeve::db {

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
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopped_; });
}

IndexRebuilder::IndexRebuilder(RebuildFn rebuild) : rebuild_(std::move(rebuild)) {}

IndexRebuilder::~IndexRebuilder() { StopAndWait(); }

bool IndexRebuilder::Ensure(std::string_view serverId) {
  std::string id = text::NormalizeServerId(serverId);
  if (id.empty()) return false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || !building_.insert(id).second) return false;
  }
  // Detached: the thread's last act is to leave building_ under the lock, after which Wait may
  // return and this object may go away; the thread touches nothing of it afterwards.
  std::thread([this, id] {
    rebuild_(id, stop_);
    std::lock_guard lock(mu_);
    building_.erase(id);
    idle_.notify_all();
  }).detach();
  return true;
}

void IndexRebuilder::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return building_.empty(); });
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
