// Token buckets that cap how often one game server may call each kind of bridge route. Built
// once from the configuration record at start-up and shared by every request task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/environment.hpp"
#include "util/monotonic_clock.hpp"

namespace zeve::bridge {

// Refill rate (tokens per second) and capacity of one kind of call.
using rlConfig = config::BridgeRate;

struct rlBucket {
  double tokens = 0;          // fractional tokens in the bucket
  MonotonicInstant last;      // last refill
  MonotonicInstant lastSeen;  // last use
};

struct BridgeRateLimitSettings {
  std::map<std::string, rlConfig, std::less<>> configs;  // by kind
  bool enabled = true;
  int64_t maxKeys = 5000;  // zero or less: no cap
};

class BridgeRateLimiter {
 public:
  static constexpr std::chrono::minutes kIdleTTL{10};
  // Buckets kept whatever ZEVE_BRIDGE_RL_MAX_KEYS says (zero, negative or larger): the least
  // recently used go first. Keys are bounded too (crypto::BoundedKey), so the table stays
  // within a few megabytes however many server ids callers make up.
  static constexpr size_t kMaxBuckets = 20000;

  BridgeRateLimiter(BridgeRateLimitSettings settings, MonotonicClock clock);
  BridgeRateLimiter(const BridgeRateLimiter&) = delete;
  BridgeRateLimiter& operator=(const BridgeRateLimiter&) = delete;

  // True lets the call through and spends one token of the bucket of (kind, key); the key is
  // trimmed and lower-cased. Kinds without settings are always allowed.
  bool Allow(std::string_view key, std::string_view kind);

  // Buckets currently kept (diagnostics and tests).
  size_t BucketCount() const;

 private:
  // A bucket with its key, in the use order: most recently used first.
  struct Entry {
    std::string key;
    rlBucket bucket;
  };
  using UseOrder = std::list<Entry>;

  void maybeCleanupLocked(MonotonicInstant now);

  mutable std::mutex mu_;  // guards buckets_ and order_
  UseOrder order_;
  std::unordered_map<std::string_view, UseOrder::iterator> buckets_;  // views into order_
  const std::map<std::string, rlConfig, std::less<>> configs_;
  const bool enabled_;
  const int64_t maxKeys_;
  const std::chrono::nanoseconds idleTTL_ = kIdleTTL;
  const MonotonicClock clock_;
};

// The switch, the key cap and the rates of the kinds heartbeat, delta, logs and categories.
BridgeRateLimitSettings BridgeRateLimitSettingsOf(const config::EnvironmentConfig& env);
std::unique_ptr<BridgeRateLimiter> NewBridgeRateLimiter(const config::EnvironmentConfig& env,
                                                        MonotonicClock clock = SteadyClock());

}  // namespace zeve::bridge
