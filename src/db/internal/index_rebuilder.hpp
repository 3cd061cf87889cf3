// Bookkeeping of background player-index rebuilds: at most one running per server id, each on a
// thread of its own that the rebuilder owns, all told to stop (at their next chunk) and joined
// on close.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/stop_signal.hpp"

namespace zeve::db {

class IndexRebuilder {
 public:
  // Runs one rebuild for a normalised server id in the calling thread; errors are the callee's.
  using RebuildFn = std::function<void(const std::string& serverId, const util::StopSignal& stop)>;

  explicit IndexRebuilder(RebuildFn rebuild);
  ~IndexRebuilder();
  IndexRebuilder(const IndexRebuilder&) = delete;
  IndexRebuilder& operator=(const IndexRebuilder&) = delete;

  // Starts a rebuild for the (normalised) server id unless one is running for it or stopping
  // has begun. True when one was started.
  bool Ensure(std::string_view serverId);
  // Blocks until no rebuild is running, and joins their threads.
  void Wait();
  // Tells every rebuild to stop at its next chunk and refuses new ones.
  void Stop();
  // Stop, then Wait.
  void StopAndWait();

 private:
  const RebuildFn rebuild_;
  util::StopSignal stop_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, std::thread, std::less<>> building_;  // by server id
  std::vector<std::thread> finished_;  // ended, not yet joined
  bool stopping_ = false;

  void joinFinished();
};

}  // namespace zeve::db
