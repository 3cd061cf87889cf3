#include "bridge/rate_limit.hpp"

#include <algorithm>
#include <utility>

#include "crypto/bounded_key.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

// Whole seconds plus the remaining nanoseconds over 1e9, so long gaps keep their precision.
double toSeconds(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace

BridgeRateLimitSettings BridgeRateLimitSettingsOf(const config::EnvironmentConfig& env) {
  BridgeRateLimitSettings settings;
  settings.enabled = env.RateLimit;
  settings.maxKeys = env.RateLimitMaxKeys;
  for (const auto& [kind, rate] : env.BridgeRates) settings.configs[kind] = rate;
  return settings;
}

std::unique_ptr<BridgeRateLimiter> NewBridgeRateLimiter(const config::EnvironmentConfig& env,
                                                        MonotonicClock clock) {
  return std::make_unique<BridgeRateLimiter>(BridgeRateLimitSettingsOf(env), std::move(clock));
}

BridgeRateLimiter::BridgeRateLimiter(BridgeRateLimitSettings settings, MonotonicClock clock)
    : configs_(std::move(settings.configs)),
      enabled_(settings.enabled),
      maxKeys_(settings.maxKeys),
      clock_(clock ? std::move(clock) : SteadyClock()) {}

bool BridgeRateLimiter::Allow(std::string_view key, std::string_view kind) {
  if (!enabled_) return true;
  auto config = configs_.find(kind);
  if (config == configs_.end()) return true;
  const rlConfig cfg = config->second;
  if (cfg.rps <= 0 || cfg.burst <= 0) return false;

  const MonotonicInstant now = clock_();
  std::string normalized = text::NormalizeServerId(key);
  if (normalized.empty()) return false;
  std::string bucketKey = std::string(kind) + ":" + crypto::BoundedKey(normalized);

  std::lock_guard lock(mu_);
  auto found = buckets_.find(bucketKey);
  if (found == buckets_.end()) {
    order_.push_front(Entry{std::move(bucketKey), rlBucket{cfg.burst, now, now}});
    found = buckets_.emplace(order_.front().key, order_.begin()).first;
  } else {
    order_.splice(order_.begin(), order_, found->second);
  }
  rlBucket& bucket = found->second->bucket;
  // Under contention `now` may be a little older than `last`; such a call adds nothing.
  double elapsed = toSeconds(now - bucket.last);
  if (elapsed > 0) bucket.tokens = std::min(bucket.tokens + elapsed * cfg.rps, cfg.burst);
  bucket.last = now;
  bucket.lastSeen = now;

  if (bucket.tokens < 1) {
    maybeCleanupLocked(now);
    return false;
  }
  bucket.tokens -= 1;
  maybeCleanupLocked(now);  // may drop this very bucket, so it is not touched afterwards
  return true;
}

size_t BridgeRateLimiter::BucketCount() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

// The use order runs from the most recently used bucket to the least, so the idle ones and the
// ones to drop for the cap are all at its end.
void BridgeRateLimiter::maybeCleanupLocked(MonotonicInstant now) {
  const size_t cap =
      maxKeys_ > 0 ? std::min(static_cast<size_t>(maxKeys_), kMaxBuckets) : kMaxBuckets;
  if (maxKeys_ > 0 && order_.size() <= cap) return;
  auto dropLeastRecent = [&] {
    buckets_.erase(order_.back().key);
    order_.pop_back();
  };
  while (!order_.empty() && now - order_.back().bucket.lastSeen > idleTTL_) dropLeastRecent();
  while (order_.size() > cap) dropLeastRecent();
}

}  // namespace zeve::bridge
