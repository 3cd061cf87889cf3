// Removal of old server logs, shared by the backend's clean-up and the retention sweep: one range
// deletion per server over its time-ordered keys ("log:<part>:<time>:<id>") and the block
// summaries and counts changed with it, all in one write, so the work grows with the number of
// servers and blocks, not with the records removed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/internal/log_blocks.hpp"
#include "db/internal/rocks.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::db {

struct LogRemovalPlan {
  // Records logged before the whole second of cutoff go.
  Time cutoff;
  // Also those logged within that second, strictly before cutoff.
  bool exact = false;
  // When set: records logged after this time go as well once they were received (created_at)
  // before cutoff, so that a record dated far ahead cannot stay for ever.
  std::optional<Time> farAhead;
};

struct LogRemoval {
  size_t servers = 0;  // servers that lost records
  int64_t records = 0;
  std::vector<std::pair<std::string, std::string>> ranges;  // the key ranges deleted
};

// The key parts of every server that has log records, in key order.
Result<std::vector<std::string>> ServerPartsWithLogs(RocksDB* db);

// Holds space's lock while it decides and writes.
Result<LogRemoval> RemoveLogs(RocksDB* db, LogSpace& space, const LogRemovalPlan& plan);

}  // namespace zeve::db
