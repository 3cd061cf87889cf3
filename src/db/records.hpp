// The records the store keeps and their value encoding: compact JSON with every key present, in
// field order, times in RFC 3339 with their zone offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::db {

// One player; the id derives from server id and external id. Value of "player:%s".
struct Player {
  std::string ID;
  std::string UserID;
  std::string Game;
  std::string ExternalID;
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
  std::string ID;
  std::string ServerID;
  std::string PlayerID;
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
  std::string ID;
  std::string ServerID;
  std::string Addon;
  std::string Source;
  std::string Category;
  std::string Module;
  std::string ModuleKey;
  std::string Level;
  std::string Message;
  std::string ActorExternalID;
  Time LoggedAt;
  std::string ExtraData;
  Time CreatedAt;
};

// Encoding fails only for a time whose year lies outside 0..9999.
Result<std::string> EncodePlayer(const Player& p);
Result<std::string> EncodeServerPlayer(const ServerPlayer& sp);
Result<std::string> EncodeServerLog(const ServerLog& log);

// Decoding accepts any JSON object: member names match exactly or else without regard to case,
// missing members keep their zero values, times may be any RFC 3339 text.
Result<Player> DecodePlayer(std::string_view json);
Result<ServerPlayer> DecodeServerPlayer(std::string_view json);
Result<ServerLog> DecodeServerLog(std::string_view json);
// Succeeds and fails exactly as DecodeServerPlayer, but keeps only ServerID, PlayerID and
// LastJoinedAt (the rest stays zero): enough to check an index entry against its record.
Result<ServerPlayer> DecodeServerPlayerKeys(std::string_view json);

}  // namespace zeve::db
