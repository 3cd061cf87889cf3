// Bookkeeping of background player-index rebuilds: at most one running per server id, each on a
// thread of its own, all told to stop (at their next chunk) and awaited on close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zeve::db {

// A stop request that long-running work polls and that cuts its pauses short.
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

class IndexRebuilder {
 public:
  // Runs one rebuild for a normalised server id in the calling thread; errors are the callee's.
  using RebuildFn = std::function<void(const std::string& serverId, const StopSignal& stop)>;

  explicit IndexRebuilder(RebuildFn rebuild);
  ~IndexRebuilder();
  IndexRebuilder(const IndexRebuilder&) = delete;
  IndexRebuilder& operator=(const IndexRebuilder&) = delete;

  // Starts a rebuild for the (normalised) server id unless one is running for it or stopping
  // has begun. True when one was started.
  bool Ensure(std::string_view serverId);
  // Blocks until no rebuild is running.
  void Wait();
  // Tells every rebuild to stop at its next chunk and refuses new ones.
  void Stop();
  // Stop, then Wait.
  void StopAndWait();

 private:
  const RebuildFn rebuild_;
  StopSignal stop_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string, std::less<>> building_;
  bool stopping_ = false;
};

}  // namespace zeve::db
