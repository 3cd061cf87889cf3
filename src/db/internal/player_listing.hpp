// Player listing of one server, most recent join first, through the per-server index (every
// entry checked against its record) or, for a server without index entries, a full scan while
// the index is rebuilt in the background. Also counts a server's players.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"
#include "util/stop_signal.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

class IndexRebuilder;

// Rebuilds chunk by chunk; the chunk sizes written, in order.
struct RebuildStats {
  std::vector<size_t> chunks;
};

inline constexpr size_t kRebuildChunk = 1500;

// serverId is trimmed and lower-cased. A negative offset counts as 0; limit <= 0 gives no rows.
Result<std::vector<PlayerRow>> QueryPlayers(rocksdb::OptimisticTransactionDB* db,
                                            IndexRebuilder& rebuilder, std::string_view serverId,
                                            int64_t limit, int64_t offset);
// Keys beginning "server_player:<serverId>:", serverId taken verbatim.
Result<int64_t> CountPlayers(rocksdb::OptimisticTransactionDB* db, std::string_view serverId);
// Adds an index entry for every per-server record of the server, in chunks of kRebuildChunk
// written by write batches, pausing between chunks; returns early once stop is set.
Result<RebuildStats> RebuildPlayersIndex(rocksdb::OptimisticTransactionDB* db,
                                         std::string_view serverId, const util::StopSignal& stop);

}  // namespace zeve::db
