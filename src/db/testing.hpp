// Hooks for tests of the store and of its users; the node itself never calls them.
#pragma once

#include "db/database.hpp"

namespace zeve::db::testing {

// While held, the log writer takes nothing off its queue, so a test can fill it for sure.
void HoldLogWrites(Database& db, bool hold);

// Queues one log record as WriteServerLog does; the refusal, or no error once it is queued.
Status InsertServerLog(Database& db, const ServerLog& log);

// The open RocksDB handle, for benchmarks that read it the way the store once did.
rocksdb::OptimisticTransactionDB* RocksOf(Database& db);

}  // namespace zeve::db::testing
