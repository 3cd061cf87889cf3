// The store's records and rows as the rest of the node sees them: the stored records, a bridge
// delta's joined players, the listing rows and the import rows (their value encoding is the
// store's own business).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/time.hpp"

namespace zeve::db {

// One player; the id derives from server id and external id. Value of "player:%s".
struct Player {
  std::string Id;
  std::string UserId;
  std::string Game;
  std::string ExternalId;
  std::string LastKnownName;
  int64_t IsVpn = 0;
  std::string Country;
  std::string CountryCode;
  std::string ISP;
  Time FirstSeenAt;
  Time LastSeenAt;
  Time CreatedAt;
  Time UpdatedAt;
};

// One player's statistics on one server. Value of "server_player:%s:%s".
struct ServerPlayer {
  std::string Id;
  std::string ServerId;
  std::string PlayerId;
  int64_t JoinCount = 0;
  Time FirstJoinedAt;
  Time LastJoinedAt;
  Time LastSeenAt;
  Time LastLeftAt;
  int64_t LastSessionSeconds = 0;
  int64_t TotalPlaySeconds = 0;
  Time CreatedAt;
  Time UpdatedAt;
};

// One server log line. Value of "log:%s:%s:%s".
struct ServerLog {
  std::string Id;
  std::string ServerId;
  std::string Addon;
  std::string Source;
  std::string Category;
  std::string Module;
  std::string ModuleKey;
  std::string Level;
  std::string Message;
  std::string ActorExternalId;
  Time LoggedAt;
  std::string ExtraData;
  Time CreatedAt;
};

// A joined player of a delta. Absent optional facts leave stored values alone; a present empty
// country, country code or ISP clears the stored one.
struct BridgePlayerInfo {
  std::string ExternalId;
  std::optional<std::string> Name;
  std::optional<bool> IsVpn;
  std::optional<std::string> Country;
  std::optional<std::string> CountryCode;
  std::optional<std::string> ISP;
};

struct DeltaCounts {
  int64_t joined = 0;  // joined entries with a non-empty external id
  int64_t left = 0;    // left entries whose per-server record existed
};

// One listing row; times in the listing form (UTC to whole seconds, empty for the zero time).
struct PlayerRow {
  std::string PlayerId;
  std::string ExternalId;
  std::string Game;
  std::string LastKnownName;
  int64_t IsVpn = 0;
  std::string Country;
  std::string CountryCode;
  std::string ISP;
  std::string FirstSeenAt;
  std::string LastSeenAt;
  std::string ServerId;
  int64_t JoinCount = 0;
  std::string FirstJoinedAt;
  std::string LastJoinedAt;
  std::string ServerLastSeenAt;
  std::string LastLeftAt;
  int64_t LastSessionSeconds = 0;
  int64_t TotalPlaySeconds = 0;
};

// One listing row; LoggedAt in the listing form (UTC to whole seconds, empty for the zero time).
struct LogRow {
  std::string Id;
  std::string ServerId;
  std::string Addon;
  std::string Source;
  std::string Category;
  std::string Module;
  std::string ModuleKey;
  std::string Level;
  std::string Message;
  std::string ActorExternalId;
  std::string LoggedAt;
};

// One imported player on one server. Times are input text (see ParseTimeRFC3339); nullable
// members are nullopt when null or missing.
struct MigrationPlayerRow {
  std::string PlayerId;
  std::string ServerPlayerId;
  std::string UserId;
  std::string ExternalId;
  std::string Game;
  std::string LastKnownName;
  int64_t IsVpn = 0;
  std::string Country;
  std::string CountryCode;
  std::string ISP;
  std::string FirstSeenAt;
  std::string LastSeenAt;
  std::string ServerId;
  int64_t JoinCount = 0;
  std::string FirstJoinedAt;
  std::string LastJoinedAt;
  std::string ServerLastSeenAt;
  std::optional<std::string> LastLeftAt;
  std::optional<int64_t> LastSessionSeconds;
  int64_t TotalPlaySeconds = 0;
};

// One imported log record.
struct MigrationLogRow {
  std::string Id;
  std::string ServerId;
  std::optional<std::string> Addon;
  std::optional<std::string> Source;
  std::string Category;
  std::string Module;
  std::optional<std::string> ModuleKey;
  std::optional<std::string> Level;
  std::optional<std::string> Message;
  std::optional<std::string> ActorExternalId;
  std::string LoggedAt;
  std::optional<std::string> Extra;
  std::optional<std::string> Meta;  // accepted, not stored
};

}  // namespace zeve::db
