// The edge-token pair shared by every request task: an immutable pair swapped atomically, so a
// reader always sees either the old or the new pair whole, never a mix or a torn string.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace zeve::config {

struct TokenPair {
  std::string ApiToken;      // the current edge token
  std::string PrevApiToken;  // the token the current one replaced
};

class EdgeTokens {
 public:
  EdgeTokens() : pair_(std::make_shared<const TokenPair>()) {}
  explicit EdgeTokens(TokenPair pair) : pair_(std::make_shared<const TokenPair>(std::move(pair))) {}
  // A copy takes a snapshot of the pair current at the time of the copy.
  EdgeTokens(const EdgeTokens& other) : pair_(other.Load()) {}
  EdgeTokens& operator=(const EdgeTokens& other) {
    if (this != &other) pair_.store(other.Load(), std::memory_order_release);
    return *this;
  }

  // Never null.
  std::shared_ptr<const TokenPair> Load() const { return pair_.load(std::memory_order_acquire); }
  void Store(TokenPair pair) {
    pair_.store(std::make_shared<const TokenPair>(std::move(pair)), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const TokenPair>> pair_;
};

}  // namespace zeve::config
