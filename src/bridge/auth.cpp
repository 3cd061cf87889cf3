/*
 * Decides whether an API key belongs to a server id, asking the central backend only when no fresh
 * confirmation is cached. Validate looks in the cache, then takes a seat in the flights: the
 * leader runs askBackend and the waiters receive its outcome. A confirmed key goes through
 * remember, a rejected one through forget, and a call that got no reply through staleFallback. The
 * cache is a use-ordered list plus a hash map of views into it, both touched only under mu_.
 */
#include "bridge/auth.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "crypto/bounded_key.hpp"
#include "crypto/sha256.hpp"
#include "metrics/node_metrics.hpp"
#include "util/text.hpp"

namespace zeve::bridge {
Result<std::string> cacheKey(std::string_view serverId, std::string_view apiKey) {
  std::string key;
  // The digest has a fixed length, so a ":" inside the server id cannot make two different pairs
  // share a key. An id of 3 characters gives 3 + 1 + 64 = 68.
  key.reserve(serverId.size() + 1 + 64);
  key.append(serverId);
  key += ':';
  if (auto hashed = crypto::AppendSha256Hex(key, apiKey); !hashed) {
    return Fail("failed to hash api key");
  }
  return key;
}

BridgeAuthValidator::BridgeAuthValidator(BridgeAuthOptions options)
    : backendUrl_(std::move(options.backendUrl)),
      fetch_(std::move(options.fetch)),
      clock_(options.clock ? std::move(options.clock) : SteadyClock()),
      allowStale_(options.allowStale),
      maxStale_(options.maxStale),
      flights_(options.maxInFlight) {}

std::unique_ptr<BridgeAuthValidator> NewBridgeAuthValidator(BridgeAuthOptions options) {
  return std::make_unique<BridgeAuthValidator>(std::move(options));
}

size_t BridgeAuthValidator::CachedEntries() const {
  std::lock_guard lock(mu_);
  return cache_.size();
}

boost::asio::awaitable<Result<bool>> BridgeAuthValidator::Validate(std::string serverId,
                                                                   std::string apiKey) {
  if (text::TrimSpace(serverId).empty()) co_return Fail("missing serverID");
  if (text::TrimSpace(apiKey).empty()) co_return Fail("missing apiKey");
  // A long server id enters the key by its digest: the cache and the flights stay small.
  Result<std::string> key = cacheKey(crypto::BoundedKey(serverId), apiKey);
  if (!key) co_return Fail(key.error());
  // Taken before the backend call, so a confirmation ages from the moment of asking and a slow
  // reply cannot lengthen its fresh time.
  const MonotonicInstant now = clock_();

  bool fresh = false;
  {
    std::lock_guard lock(mu_);
    const BridgeAuthEntry* entry = findLocked(*key);
    fresh = entry != nullptr && now < entry->expiresAt;
  }
  if (fresh) {
    metrics::Node().keyValidations.Add(std::size_t(metrics::KeyValidation::kCached));
    co_return true;
  }

  // Askers of the same key share the call in flight; past the cap no new call is started.
  std::optional<ValidationFlights::Seat> seat = flights_.Join(*key);
  if (!seat) co_return staleFallback(*key, now, Error("too many key validations in flight"));
  if (!seat->leader) {
    metrics::Node().keyValidations.Add(std::size_t(metrics::KeyValidation::kShared));
    auto waiting = ValidationFlights::Await(seat->flight);
    co_return co_await std::move(waiting);
  }
  // The waiters must hear an outcome even when this coroutine is cancelled or throws.
  struct Leader {
    ValidationFlights& flights;
    const std::string& key;
    const std::shared_ptr<ValidationFlights::Flight>& flight;
    std::optional<Result<bool>> outcome;
    ~Leader() {
      flights.Finish(key, flight, outcome ? std::move(*outcome) : Fail("key validation cancelled"));
    }
  } leader{flights_, *key, seat->flight, std::nullopt};
  auto asking = askBackend(*key, std::move(serverId), std::move(apiKey), now);
  Result<bool> outcome = co_await std::move(asking);
  // A copy, since the destructor moves its own outcome into the flight. By then askBackend has
  // updated the cache, so an asker who starts after the flight closed finds the confirmation
  // there.
  leader.outcome = outcome;
  co_return outcome;
}

// Steps 5 to 13: the backend call and what its reply does to the cache.
boost::asio::awaitable<Result<bool>> BridgeAuthValidator::askBackend(const std::string& key,
                                                                     std::string serverId,
                                                                     std::string apiKey,
                                                                     MonotonicInstant now) {
  Result<BridgeAuthRequest> request =
      BuildBridgeAuthRequest(backendUrl_ ? backendUrl_() : std::string(), serverId, apiKey);
  // With an unusable URL or key no call was tried, so this error skips the stale fallback.
  if (!request) co_return Fail(request.error());

  // Without a fetch function this error stands and is handled like an unreachable backend.
  Result<BridgeAuthReply> reply = Fail("no backend client configured");
  if (fetch_) {
    try {
      reply = co_await fetch_(std::move(*request));
    } catch (const std::exception& e) {
      reply = Fail(e.what());
    }
  }
  if (!reply) co_return staleFallback(key, now, std::move(reply.error()));

  Result<BridgeAuthVerdict> verdict =
      InterpretBridgeAuthReply(reply->status, reply->body, serverId);
  // The backend did answer here: a status such as 500 is an error that leaves the cache as it was
  // and does not use the stale fallback.
  if (!verdict) {
    metrics::Node().keyValidations.Add(std::size_t(metrics::KeyValidation::kFailed));
    co_return Fail(verdict.error());
  }
  if (*verdict == BridgeAuthVerdict::kRejected) {
    metrics::Node().keyValidations.Add(std::size_t(metrics::KeyValidation::kRefused));
    // Without this, a key confirmed earlier and now rejected could still pass as stale while the
    // backend is unreachable.
    forget(key);
    co_return false;
  }
  metrics::Node().keyValidations.Add(std::size_t(metrics::KeyValidation::kFresh));
  remember(key, now);
  co_return true;
}

Result<bool> BridgeAuthValidator::staleFallback(const std::string& key, MonotonicInstant now,
                                                Error transportError) {
  auto& outcomes = metrics::Node().keyValidations;
  if (!allowStale_) {
    outcomes.Add(std::size_t(metrics::KeyValidation::kFailed));
    return Fail(std::move(transportError));
  }
  const std::chrono::nanoseconds maxAge = maxStale_;
  std::lock_guard lock(mu_);
  if (const BridgeAuthEntry* entry = findLocked(key)) {
    // With a limit of 24 hours, a key confirmed 23 hours ago passes and one confirmed 25 hours ago
    // is dropped. Passing here does not renew validatedAt, so the age keeps growing until the
    // backend confirms again.
    if (maxAge > std::chrono::nanoseconds{0} && now - entry->validatedAt <= maxAge) {
      outcomes.Add(std::size_t(metrics::KeyValidation::kStale));
      return true;
    }
    eraseLocked(cache_.find(key));  // too old to ever serve again
  }
  outcomes.Add(std::size_t(metrics::KeyValidation::kFailed));
  return Fail(std::move(transportError));
}

// The caller holds mu_. The splice relinks the node without moving it, so the iterators and views
// in cache_ stay valid.
BridgeAuthEntry* BridgeAuthValidator::findLocked(const std::string& key) {
  auto it = cache_.find(key);
  if (it == cache_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->entry;
}

void BridgeAuthValidator::eraseLocked(
    std::unordered_map<std::string_view, UseOrder::iterator>::iterator at) {
  UseOrder::iterator cached = at->second;
  // The map key is a view into the list node's string, so the map entry must go before the node.
  // The iterator passed in must not be the end.
  cache_.erase(at);
  order_.erase(cached);
}

void BridgeAuthValidator::forget(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(key); it != cache_.end()) eraseLocked(it);
}

void BridgeAuthValidator::remember(const std::string& key, MonotonicInstant now) {
  std::lock_guard lock(mu_);
  const BridgeAuthEntry confirmed{now + kFreshLifetime, now};
  if (BridgeAuthEntry* entry = findLocked(key)) {
    *entry = confirmed;
  } else {
    // The list owns the text, so the node comes first and the map key views that copy, not the
    // argument.
    order_.push_front(Cached{key, confirmed});
    cache_.emplace(order_.front().key, order_.begin());
  }
  while (cache_.size() > kMaxEntries) eraseLocked(cache_.find(order_.back().key));
  if (cache_.size() <= kSweepThreshold) return;
  const std::chrono::nanoseconds maxAge = maxStale_;
  // With a limit of zero the sweep below would drop an entry confirmed a second ago, although it
  // is fresh for five minutes.
  if (maxAge <= std::chrono::nanoseconds{0}) return;
  for (auto it = cache_.begin(); it != cache_.end();) {
    // Taken first, because the erase invalidates the current iterator but no other.
    auto next = std::next(it);
    if (now - it->second->entry.validatedAt > maxAge) eraseLocked(it);
    it = next;
  }
}

}  // namespace zeve::bridge
