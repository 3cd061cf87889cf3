// Player presence: folds one bridge delta (joins, then leaves) into the player records, the
// per-server statistics and the per-server index, all in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

// Error "missing serverID" when the trimmed server id is empty (nothing read or written).
Result<DeltaCounts> ApplyPlayersDelta(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId,
                                      const std::vector<BridgePlayerInfo>& joined,
                                      const std::vector<std::string>& left, const Time& now);

}  // namespace zeve::db
