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

// The server id as it stands in every key. An id without ':' (and without the bytes 0xFE and
// 0xFF, which no normalised id holds: normalising makes it valid UTF-8) stands as it is. Any
// other id is written as 0xFF followed by the id with ':' as 0xFE 0x01, 0xFE as 0xFE 0x02 and 0xFF
// as 0xFE 0x03. So no key part holds ':' and "log:<part>:" covers exactly one server's records.
std::string ServerKeyPart(std::string_view serverId);
// The server id a key part stands for (ServerKeyPart undone).
std::string ServerIdFromKeyPart(std::string_view part);
// True when the id's key part differs from the id (ids an older store keyed as they stood).
bool IsEscapedServerId(std::string_view serverId);

// Marks a store whose keys follow ServerKeyPart and that keeps counts and log block summaries;
// missing in stores of earlier versions, which are upgraded once when opened. "2" had filters
// of two bits per mark; "3" has those of log_marks.hpp (one bit), so a store of "2" has its
// summaries made again.
inline constexpr std::string_view kSchemaKey = "_schema";
inline constexpr std::string_view kSchemaVersion = "3";

// Per-server counts (8-byte little-endian, changed through the store's add operator).
std::string LogCountKey(std::string_view serverId);     // "_count:logs:<part>"
std::string PlayerCountKey(std::string_view serverId);  // "_count:players:<part>"
inline constexpr std::string_view kCountPrefix = "_count:";
inline constexpr std::string_view kLogCountRoot = "_count:logs:";
inline constexpr std::string_view kPlayerCountRoot = "_count:players:";
// Summaries of a server's log records in blocks of key order (db/internal/log_blocks).
std::string LogBlockPrefix(std::string_view serverId);  // "_logblock:<part>:"
std::string LogBloomPrefix(std::string_view serverId);  // "_logbloom:<part>:"
inline constexpr std::string_view kLogBlockRoot = "_logblock:";
inline constexpr std::string_view kLogBloomRoot = "_logbloom:";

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

std::string LogPrefix(std::string_view serverId);  // "log:<part>:"
// Where a log key's server part ends: the first ':' after "log:"; npos for another key.
size_t LogKeyServerEnd(std::string_view key);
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
