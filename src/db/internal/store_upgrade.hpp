// Brings a store written by an earlier version to the present layout, once, when it is opened:
// records of server ids that hold ':' move to their escaped keys (ServerKeyPart), and the
// per-server counts and log block summaries are built from the records (again, in a store whose
// summaries are of an earlier form). Stores already marked
// with the present schema are left alone; an upgrade cut short is started again at the next
// opening (it rebuilds what it derives from scratch, and moving a record is one atomic write).
#pragma once

#include <functional>
#include <string_view>

#include "db/internal/rocks.hpp"
#include "util/error.hpp"

namespace zeve::db {

// progress receives a line now and then once the work has taken more than a second.
using UpgradeProgress = std::function<void(std::string_view line)>;

Status UpgradeStore(RocksDB* db, const UpgradeProgress& progress);

}  // namespace zeve::db
