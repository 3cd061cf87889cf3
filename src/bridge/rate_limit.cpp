#include "bridge/rate_limit.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "crypto/bounded_key.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
namespace {

struct KindDefaults {
  const char* kind;
  const char* rateVariable;
  double rate;
  const char* burstVariable;
  double burst;
};

constexpr KindDefaults kKinds[] = {
    {"heartbeat", "ZEVE_BRIDGE_RL_HEARTBEAT_RPS", 2, "ZEVE_BRIDGE_RL_HEARTBEAT_BURST", 4},
    {"delta", "ZEVE_BRIDGE_RL_DELTA_RPS", 5, "ZEVE_BRIDGE_RL_DELTA_BURST", 10},
    {"logs", "ZEVE_BRIDGE_RL_LOGS_RPS", 20, "ZEVE_BRIDGE_RL_LOGS_BURST", 40},
    {"categories", "ZEVE_BRIDGE_RL_CATEGORIES_RPS", 2, "ZEVE_BRIDGE_RL_CATEGORIES_BURST", 4},
};

// Strips one leading sign so the digits can go to from_chars (which takes no '+').
bool splitSign(std::string_view& s, bool& negative) {
  negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  return !s.empty() && s.front() != '+' && s.front() != '-';
}

// A decimal floating-point number (or an infinity) filling the whole text. Values too large
// for a double do not read; values too small read as the nearest double (usually zero).
std::optional<double> readFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!splitSign(s, negative)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    std::string copy(s);  // from_chars leaves the value unset: tell underflow from overflow
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (std::isnan(value)) return std::nullopt;  // not a number, so not a setting
  return negative ? -value : value;
}

std::optional<int64_t> readInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!splitSign(s, negative)) return std::nullopt;
  // Parse with the sign so that the most negative value still fits.
  std::string signedDigits = (negative ? "-" : "") + std::string(s);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

// Whole seconds plus the remaining nanoseconds over 1e9, so long gaps keep their precision.
double toSeconds(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace

double parseFloatEnv(const char* name, double defaultValue) {
  std::string value = text::TrimmedEnv(name);
  if (value.empty()) return defaultValue;
  std::optional<double> parsed = readFloat(value);
  if (!parsed) return defaultValue;
  return *parsed < 0 ? 0 : *parsed;
}

int64_t parseIntEnv(const char* name, int64_t defaultValue) {
  std::string value = text::TrimmedEnv(name);
  if (value.empty()) return defaultValue;
  std::optional<int64_t> parsed = readInt(value);
  if (!parsed) return defaultValue;
  return *parsed < 0 ? 0 : *parsed;
}

BridgeRateLimitSettings BridgeRateLimitSettingsFromEnv() {
  BridgeRateLimitSettings settings;
  settings.enabled = text::TrimmedEnv("ZEVE_BRIDGE_RATE_LIMIT") != "0";
  settings.maxKeys = parseIntEnv("ZEVE_BRIDGE_RL_MAX_KEYS", 5000);
  for (const KindDefaults& k : kKinds) {
    settings.configs[k.kind] =
        rlConfig{parseFloatEnv(k.rateVariable, k.rate), parseFloatEnv(k.burstVariable, k.burst)};
  }
  return settings;
}

std::unique_ptr<BridgeRateLimiter> NewBridgeRateLimiter(MonotonicClock clock) {
  return std::make_unique<BridgeRateLimiter>(BridgeRateLimitSettingsFromEnv(), std::move(clock));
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
