/*
 * Reaches private members of Database for tests through one struct, so the free functions in the
 * testing namespace hold no access of their own and only forward to it.
 */
#include "db/testing.hpp"

#include <mutex>
#include <shared_mutex>

#include "db/internal/log_writer.hpp"

namespace zeve::db {

namespace detail {

struct DatabaseTestAccess {
  static void HoldLogWrites(Database& db, bool hold) {
    std::shared_lock lock(db.gate_);
    // Does nothing when there is no log writer; the shared lock spans the null check and the call.
    if (db.logWriter_) db.logWriter_->HoldForTesting(hold);
  }
  static rocksdb::OptimisticTransactionDB* Rocks(Database& db) { return db.db_.get(); }
  static Status InsertServerLog(Database& db, const ServerLog& log) { return db.offerLog(log, {}); }
};

}  // namespace detail

void testing::HoldLogWrites(Database& db, bool hold) {
  detail::DatabaseTestAccess::HoldLogWrites(db, hold);
}

}  // namespace zeve::db

namespace zeve::db::testing {

Status InsertServerLog(Database& db, const ServerLog& log) {
  return detail::DatabaseTestAccess::InsertServerLog(db, log);
}

rocksdb::OptimisticTransactionDB* RocksOf(Database& db) {
  return detail::DatabaseTestAccess::Rocks(db);
}

}  // namespace zeve::db::testing
