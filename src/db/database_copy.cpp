// The facade's reads for the operator's tools: a checkpoint of the running store and the
// oldest-first scan of one server's logs.
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include "db/database.hpp"
#include "db/internal/rocks.hpp"

namespace zeve::db {

Status Database::ScanLogs(std::string_view serverId, const LogScanFilter& filter,
                          const LogVisitor& visit) {
  std::shared_lock lock(gate_);
  if (closed_) return Fail("database is closed", errc::kClosed);
  return ScanServerLogs(db_.get(), serverId, filter, visit);
}

Status Database::Checkpoint(const std::string& dir) {
  std::shared_lock lock(gate_);
  if (closed_) return Fail("database is closed", errc::kClosed);
  rocksdb::Checkpoint* raw = nullptr;
  rocksdb::Status s = rocksdb::Checkpoint::Create(db_->GetBaseDB(), &raw);
  std::unique_ptr<rocksdb::Checkpoint> checkpoint(raw);
  if (s.ok()) s = checkpoint->CreateCheckpoint(dir);
  if (!s.ok()) return Fail("failed to write a checkpoint of the store", FromStatus(s));
  return {};
}

}  // namespace zeve::db
