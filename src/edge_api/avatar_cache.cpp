// The Steam profile lookup over the async HTTP client and the process-wide avatar cache.
#include <chrono>
#include <exception>
#include <utility>

#include "edge_api/avatar.hpp"
#include "net/http_client.hpp"
#include "util/text.hpp"

namespace zeve::edge_api {
namespace {

const net::HttpClient& steamClient() {
  // Built on the first call and then shared by every lookup, so the options are set once.
  static const net::HttpClient client([] {
    net::ClientOptions options;
    options.timeout = std::chrono::seconds(4);
    options.verifyTls = true;
    options.useEnvironmentProxy = true;
    return options;
  }());
  return client;
}

AvatarCache& processAvatarCache() {
  static AvatarCache cache{SteadyClock()};
  return cache;
}

}  // namespace

boost::asio::awaitable<std::string> fetchSteamAvatarUrl(std::string communityUrl,
                                                        std::string steamId64) {
  net::ClientRequest request(
      "GET", communityUrl + "/profiles/" + escapePathSegment(steamId64) + "/?xml=1");
  // Declared outside the try block so that a thrown exception and a returned error end in the same
  // check below.
  Result<net::ClientResponse> reply = Fail("no reply");
  try {
    reply = co_await steamClient().AsyncDo(std::move(request));
  } catch (const std::exception& e) {
    reply = Fail(e.what());
  }
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::string();
  co_return parseAvatarFull(reply->body);
}

boost::asio::awaitable<std::string> getSteamAvatarUrlCached(std::string communityUrl,
                                                            std::string steamId64) {
  // Not a coroutine itself: it hands back the awaitable of Get, which takes the lambda by value
  // and so keeps the address alive across the wait.
  return processAvatarCache().Get(std::move(steamId64), [url = std::move(communityUrl)](
                                                            std::string id) {
    return fetchSteamAvatarUrl(url, std::move(id));
  });
}

AvatarCache::AvatarCache(MonotonicClock clock) : clock_(std::move(clock)) {}

size_t AvatarCache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

boost::asio::awaitable<std::string> AvatarCache::Get(std::string steamId64, Lookup lookup) {
  std::string id(text::TrimSpace(steamId64));
  if (id.empty()) co_return std::string();

  const MonotonicInstant now = clock_();
  {
    // This scope must close before the co_await below: a std::mutex has to be unlocked by the
    // thread that locked it, and a coroutine may resume on another.
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end()) {
      if (now < it->second.expires) co_return it->second.url;
      entries_.erase(it);
    }
  }

  // If lookup throws, nothing is remembered and the exception reaches the caller.
  std::string url = co_await lookup(id);

  // Based on the instant taken before the lookup: one begun at 10:00:00 that finds nothing after 4
  // seconds expires at 11:00:00, not 11:00:04.
  const MonotonicInstant expires =
      now + (url.empty() ? std::chrono::duration_cast<std::chrono::nanoseconds>(kMissingLifetime)
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(kFoundLifetime));
  {
    std::lock_guard lock(mu_);
    // Overwrites, because another caller may have stored the same id during the wait.
    entries_.insert_or_assign(id, avatarCacheEntry{url, expires});
  }
  co_return url;
}

}  // namespace zeve::edge_api
