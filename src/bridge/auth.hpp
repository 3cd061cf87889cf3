// Confirms with the central backend that a game server's API key belongs to its server id. A
// confirmation is remembered for five minutes; when the operator allows it, a recently confirmed
// key keeps working while the backend cannot be reached ("stale" authentication).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/auth_flights.hpp"
#include "util/error.hpp"
#include "util/monotonic_clock.hpp"

namespace zeve::bridge {

// One backend call, complete: the HTTP client sends it exactly as given.
struct BridgeAuthRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // for the whole exchange
};

// A reply with any status. A call that got no reply at all is an error instead.
struct BridgeAuthReply {
  int status = 0;
  std::string body;
};

// Sends a request: certificates always verified, proxy settings of the environment honoured,
// redirects followed, finished within request.timeout. It should run to completion even if the
// bridge request that needed it goes away.
using BridgeAuthFetch =
    std::function<boost::asio::awaitable<Result<BridgeAuthReply>>(BridgeAuthRequest)>;

enum class BridgeAuthVerdict { kConfirmed, kRejected };

struct BridgeAuthEntry {
  MonotonicInstant expiresAt;    // fresh until then: no backend call
  MonotonicInstant validatedAt;  // stale ages are measured from here
};

struct BridgeAuthOptions {
  std::function<std::string()> backendUrl;  // Backend.URL, read on every backend call
  BridgeAuthFetch fetch;
  MonotonicClock clock = SteadyClock();
  // Distinct backend validations running at once; a new key beyond it is not sent to the
  // backend (it is treated like an unreachable backend: only the stale fallback can pass it).
  std::size_t maxInFlight = 64;
  // While the backend cannot be reached, a key confirmed within maxStale keeps passing; only
  // when allowStale (the operator's ZEVE_BRIDGE_ALLOW_STALE_AUTH). Zero or less: never.
  bool allowStale = false;
  std::chrono::nanoseconds maxStale = std::chrono::hours(24);
};

class BridgeAuthValidator {
 public:
  static constexpr std::chrono::minutes kFreshLifetime{5};
  static constexpr size_t kSweepThreshold = 2000;
  // Entries kept at most: past it the least recently used confirmation is forgotten (its key
  // simply goes to the backend again). Server ids enter the cache key bounded
  // (crypto::BoundedKey), so an entry is a couple of hundred bytes at most.
  static constexpr size_t kMaxEntries = 10000;
  static constexpr std::chrono::seconds kBackendTimeout{4};

  explicit BridgeAuthValidator(BridgeAuthOptions options);
  BridgeAuthValidator(const BridgeAuthValidator&) = delete;
  BridgeAuthValidator& operator=(const BridgeAuthValidator&) = delete;

  // true: the backend confirmed the key for this server id (now or within five minutes, or
  // within the stale age while the backend is unreachable). false: the backend rejected it.
  // An error: validation could not be done. The validator must outlive the returned coroutine.
  boost::asio::awaitable<Result<bool>> Validate(std::string serverId, std::string apiKey);

  // Entries currently cached, fresh or expired (diagnostics and tests).
  size_t CachedEntries() const;
  // Distinct backend validations running now (diagnostics and tests).
  size_t ValidationsInFlight() const { return flights_.InFlight(); }

 private:
  boost::asio::awaitable<Result<bool>> askBackend(const std::string& key, std::string serverId,
                                                  std::string apiKey, MonotonicInstant now);
  Result<bool> staleFallback(const std::string& key, MonotonicInstant now, Error transportError);
  void forget(const std::string& key);
  void remember(const std::string& key, MonotonicInstant now);

  // A cached confirmation with its key, in the use order: most recently used first.
  struct Cached {
    std::string key;
    BridgeAuthEntry entry;
  };
  using UseOrder = std::list<Cached>;
  // The entry of key, moved to the front of the use order; nullptr when there is none.
  BridgeAuthEntry* findLocked(const std::string& key);
  void eraseLocked(std::unordered_map<std::string_view, UseOrder::iterator>::iterator at);

  std::function<std::string()> backendUrl_;
  BridgeAuthFetch fetch_;
  MonotonicClock clock_;
  const bool allowStale_;
  const std::chrono::nanoseconds maxStale_;
  mutable std::mutex mu_;  // guards order_ and cache_; never held across the backend call
  UseOrder order_;
  std::unordered_map<std::string_view, UseOrder::iterator> cache_;  // views into order_
  ValidationFlights flights_;
};

std::unique_ptr<BridgeAuthValidator> NewBridgeAuthValidator(BridgeAuthOptions options);

// Backend.URL with surrounding white space and then every trailing "/" removed.
std::string BridgeBaseUrl(std::string_view backendUrl);

// The URL of a call to the backend: BridgeBaseUrl parsed, its path without trailing "/" followed
// by `path`, its query kept, no fragment. Refused unless it is http(s) with a host, the only kind
// of URL a bridge call may go to.
Result<boost::urls::url> BridgeBackendEndpoint(std::string_view backendUrl, std::string_view path);

// The validation call for serverId and apiKey: GET <base path>/v1/bridge/ingest-url with the base
// URL's query plus serverId (form-encoded, keys in order) and the X-API-Key header.
Result<BridgeAuthRequest> BuildBridgeAuthRequest(std::string_view backendUrl,
                                                 std::string_view serverId,
                                                 std::string_view apiKey);

// The backend's decision: 401 rejects; 200 confirms only with "ok" true and a "serverId" that,
// trimmed, equals serverId exactly; anything else is an error.
Result<BridgeAuthVerdict> InterpretBridgeAuthReply(int status, std::string_view body,
                                                   std::string_view serverId);

// Server id, ":" and the lower-case hexadecimal SHA-256 of the key: the cache holds no key.
Result<std::string> cacheKey(std::string_view serverId, std::string_view apiKey);

}  // namespace zeve::bridge
