// Internal to the client: idle libcurl easy handles kept for reuse. A new handle allocates its
// buffers and caches; a reused one keeps them (and its DNS entries), so a call costs less.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace zeve::net::detail {

class EasyPool {
 public:
  explicit EasyPool(std::size_t maxIdle) : maxIdle_(maxIdle) {}
  ~EasyPool();
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  // An idle handle with its options reset, or a new one; nullptr when libcurl cannot make one.
  CURL* Take();
  // Keeps the handle for a later Take, or frees it when maxIdle handles are already kept. The
  // handle must hold no transfer (not added to a multi handle).
  void Give(CURL* easy);

 private:
  const std::size_t maxIdle_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace zeve::net::detail
