// What a server tells an observer (the node's metrics) about its traffic: each answered request
// with its route, status and time taken, and connections opening and closing. Called on the I/O
// threads: implementations must be quick and take no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>

namespace zeve::net {

class RequestObserver {
 public:
  // The route of a request that matched none (or was refused before its path was known).
  static constexpr std::size_t kNoRoute = std::numeric_limits<std::size_t>::max();

  virtual ~RequestObserver() = default;
  // route: the index Router::Handle gave the route, or kNoRoute; elapsed: from the start of the
  // request to its answer being ready.
  virtual void Answered(std::size_t route, unsigned status,
                        std::chrono::nanoseconds elapsed) noexcept = 0;
  virtual void ConnectionOpened() noexcept = 0;
  virtual void ConnectionClosed() noexcept = 0;
};

}  // namespace zeve::net
