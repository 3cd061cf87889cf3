// Player avatar pictures for the players listing: the Minecraft avatar address built from a
// name, and a Steam player's full-size avatar read from the public Steam community profile,
// remembered process-wide (a day when found, an hour when not). No function here fails: every
// failure gives an empty result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/monotonic_clock.hpp"

namespace zeve::edge_api {

// The two services' base addresses come from the configuration (Env.SteamCommunityUrl,
// Env.MinecraftAvatarUrl), without a trailing slash.

// 64-bit Steam id of individual account number 0.
inline constexpr int64_t kSteamId64Base = 76561197960265728;

// One URL path segment: letters, digits and - _ . ~ $ & + : = @ as they are, every other byte
// as %XX with upper-case hexadecimal digits.
std::string escapePathSegment(std::string_view segment);

// <Minecraft service>/avatar/<escaped trimmed name, "Steve" when blank>/<size, 64 when <= 0>.
std::string getMinecraftAvatarUrl(std::string_view serviceUrl, std::string_view name,
                                  int64_t size);

// The 64-bit Steam id in decimal from a 16-18 digit id (kept), "STEAM_X:Y:Z" or "[U:1:N]";
// empty for anything else.
std::string toSteamId64(std::string_view id);

// The trimmed content of the first avatarFull element (its CDATA section when it has one);
// empty when there is none.
std::string parseAvatarFull(std::string_view document);

// One uncached profile lookup: GET <Steam community>/profiles/<id>/?xml=1 within 4 seconds,
// certificates verified, proxy from the environment. Empty on any failure or non-2xx status.
boost::asio::awaitable<std::string> fetchSteamAvatarUrl(std::string communityUrl,
                                                        std::string steamId64);

// The process-wide cached lookup (trimmed id; empty id gives empty without a lookup).
boost::asio::awaitable<std::string> getSteamAvatarUrlCached(std::string communityUrl,
                                                            std::string steamId64);

struct avatarCacheEntry {
  std::string url;           // empty: the lookup found none
  MonotonicInstant expires;  // the entry is not used from this instant on
};

// Remembers lookups: found addresses for 24 hours, failures for 1 hour, both counted from the
// start of the lookup. The lock is never held during a lookup, so two callers may look the same
// id up at once; the last to finish writes the entry.
class AvatarCache {
 public:
  using Lookup = std::function<boost::asio::awaitable<std::string>(std::string)>;
  static constexpr std::chrono::hours kFoundLifetime{24};
  static constexpr std::chrono::hours kMissingLifetime{1};

  explicit AvatarCache(MonotonicClock clock);
  AvatarCache(const AvatarCache&) = delete;
  AvatarCache& operator=(const AvatarCache&) = delete;

  // The remembered address of the id, or lookup's answer (then remembered).
  boost::asio::awaitable<std::string> Get(std::string steamId64, Lookup lookup);
  size_t Size() const;

 private:
  MonotonicClock clock_;
  mutable std::mutex mu_;  // guards entries_
  std::unordered_map<std::string, avatarCacheEntry> entries_;
};

}  // namespace zeve::edge_api
