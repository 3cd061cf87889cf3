// Imports pushed by the backend when a game server moves to this node (players with their
// per-server statistics, logs, monitoring samples), and the deletion of old logs.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

class LogSpace;

// Each writes its whole list in one transaction (all or nothing); rows without their required
// ids are skipped.
Status UpsertMigratedPlayers(rocksdb::OptimisticTransactionDB* db,
                             const std::vector<MigrationPlayerRow>& rows);
// Holds space's lock for the whole transaction.
Status UpsertMigratedLogs(rocksdb::OptimisticTransactionDB* db, LogSpace& space,
                          const std::vector<MigrationLogRow>& rows);

enum class SampleKind { kUptime, kPlayerCount };
// Stores the object, compact with sorted keys, under the kind's key with its "id" as text.
Status InsertSample(rocksdb::OptimisticTransactionDB* db, SampleKind kind,
                    const boost::json::object& sample);
// The text of a sample's "id": text as is, numbers as %v prints a float64 ("42", "1e+06"),
// booleans, "<nil>" when missing or null, compact JSON for lists and objects.
std::string SampleIdText(const boost::json::object& sample);

// Deletes every log record (all servers) logged strictly before the RFC 3339 cutoff, in one
// write: a range deletion per server and single deletions within the cutoff's second. An
// unreadable cutoff is an error and changes nothing.
Status CleanupOldData(rocksdb::OptimisticTransactionDB* db, LogSpace& space,
                      std::string_view cutoff);

}  // namespace zeve::db
