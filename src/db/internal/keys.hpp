// The key schema of the store and the identifiers derived from server and external ids. Keys are
// plain text compared bytewise; listings depend on that order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace zeve::db {

// Collection markers, in the order Migrate writes them.
inline constexpr std::array<std::string_view, 5> kCollections = {
    "players", "server_players", "server_logs", "uptime_samples", "player_count_samples"};
inline constexpr std::string_view kMarkerValue = "1";
inline constexpr std::string_view kIndexValue = "1";
// Never holds a value: an idle store deletes it when it needs a write that changes nothing.
inline constexpr std::string_view kIdleWriteKey = "_idle";

std::string CollectionKey(std::string_view name);  // "_collection:%s"
std::string PlayerKey(std::string_view playerId);  // "player:%s"
std::string ServerPlayerKey(std::string_view serverId, std::string_view playerId);
std::string ServerPlayerPrefix(std::string_view serverId);     // "server_player:%s:"
std::string ServerPlayerIdxPrefix(std::string_view serverId);  // "server_player_idx:%s:"
// "server_player_idx:%s:%020d:%s" with the last-join time in Unix nanoseconds, 0 for the zero
// time.
std::string ServerPlayerIdxKey(std::string_view serverId, const Time& lastJoinedAt,
                               std::string_view playerId);
std::string ServerPlayerIdxKey(std::string_view serverId, int64_t number,
                               std::string_view playerId);
// Index number of a time: Unix nanoseconds, 0 for the zero time.
int64_t IndexNumber(const Time& t);

struct ServerPlayerIdxParts {
  std::string serverId;
  int64_t number = 0;
  std::string playerId;
};
// Splits at ":" into at most four parts; valid with exactly four, the first
// "server_player_idx" and the third a base-10 int64.
std::optional<ServerPlayerIdxParts> ParseServerPlayerIdxKey(std::string_view key);

std::string LogPrefix(std::string_view serverId);  // "log:%s:"
inline constexpr std::string_view kAllLogsPrefix = "log:";
// "log:%s:%s:%s" with the log-key time; nullopt when the time cannot be written.
std::optional<std::string> LogKey(std::string_view serverId, const Time& loggedAt,
                                  std::string_view logId);
std::string UptimeSampleKey(std::string_view id);       // "uptime_sample:%s"
std::string PlayerCountSampleKey(std::string_view id);  // "player_count_sample:%s"

// Lower-case hex SHA-256 of trimmed server id, "|", trimmed external id.
std::string PlayerIdFor(std::string_view serverId, std::string_view externalId);
// "GMOD" for ids starting "gmod-", "FIVEM" for "fivem-" (after trim and lower-case), else "".
std::string ServerGameFromId(std::string_view serverId);

}  // namespace zeve::db
