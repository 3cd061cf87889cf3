// Player presence: folds one bridge delta (joins, then leaves) into the player records, the
// per-server statistics and the per-server index, all in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace rocksdb {
class OptimisticTransactionDB;
}

namespace zeve::db {

// A joined player of a delta. Absent optional facts leave stored values alone; a present empty
// country, country code or ISP clears the stored one.
struct BridgePlayerInfo {
  std::string ExternalID;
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

// Error "missing serverID" when the trimmed server id is empty (nothing read or written).
Result<DeltaCounts> ApplyPlayersDelta(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId,
                                      const std::vector<BridgePlayerInfo>& joined,
                                      const std::vector<std::string>& left, const Time& now);

}  // namespace zeve::db
