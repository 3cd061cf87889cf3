// Imports pushed by the backend when a game server moves to this node (players with their
// per-server statistics, logs, monitoring samples), and the deletion of old logs.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

// One imported player on one server. Times are input text (see ParseTimeRFC3339); nullable
// members are nullopt when null or missing.
struct MigrationPlayerRow {
  std::string PlayerID;
  std::string ServerPlayerID;
  std::string UserID;
  std::string ExternalID;
  std::string Game;
  std::string LastKnownName;
  int64_t IsVpn = 0;
  std::string Country;
  std::string CountryCode;
  std::string ISP;
  std::string FirstSeenAt;
  std::string LastSeenAt;
  std::string ServerID;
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
  std::string ID;
  std::string ServerID;
  std::optional<std::string> Addon;
  std::optional<std::string> Source;
  std::string Category;
  std::string Module;
  std::optional<std::string> ModuleKey;
  std::optional<std::string> Level;
  std::optional<std::string> Message;
  std::optional<std::string> ActorExternalID;
  std::string LoggedAt;
  std::optional<std::string> Extra;
  std::optional<std::string> Meta;  // accepted, not stored
};

// Each writes its whole list in one transaction (all or nothing); rows without their required
// ids are skipped.
Status UpsertMigratedPlayers(rocksdb::OptimisticTransactionDB* db,
                             const std::vector<MigrationPlayerRow>& rows);
Status UpsertMigratedLogs(rocksdb::OptimisticTransactionDB* db,
                          const std::vector<MigrationLogRow>& rows);

enum class SampleKind { kUptime, kPlayerCount };
// Stores the object, compact with sorted keys, under the kind's key with its "id" as text.
Status InsertSample(rocksdb::OptimisticTransactionDB* db, SampleKind kind,
                    const boost::json::object& sample);
// The text of a sample's "id": text as is, numbers as %v prints a float64 ("42", "1e+06"),
// booleans, "<nil>" when missing or null, compact JSON for lists and objects.
std::string SampleIDText(const boost::json::object& sample);

// Deletes every log record (all servers) logged strictly before the RFC 3339 cutoff, in one
// transaction. An unreadable cutoff is an error and changes nothing.
Status CleanupOldData(rocksdb::OptimisticTransactionDB* db, std::string_view cutoff);

}  // namespace zeve::db
