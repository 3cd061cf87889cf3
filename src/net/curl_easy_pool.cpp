/*
 * Lends out libcurl easy handles from a mutex-guarded stack, last returned first, making the
 * libcurl calls outside the lock.
 */
#include "net/curl_easy_pool.hpp"

namespace zeve::net::detail {

EasyPool::~EasyPool() {
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
}

CURL* EasyPool::Take() {
  CURL* easy = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      easy = idle_.back();
      idle_.pop_back();
    }
  }
  if (easy == nullptr) return curl_easy_init();
  curl_easy_reset(easy);  // clears the options; keeps buffers, connections and caches
  return easy;
}

void EasyPool::Give(CURL* easy) {
  // Take can return null, so a caller may hand its result back unchecked.
  if (easy == nullptr) return;
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) {
      idle_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

}  // namespace zeve::net::detail
