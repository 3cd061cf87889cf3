/*
 * Wraps RocksDB reads, writes and commits so callers see only Status and Result, with FromStatus
 * as the one place where a RocksDB status becomes an error code. SnapshotReader and Txn each read
 * through one snapshot and pass it to the PrefixIterator they create, so point reads and scans
 * agree. RunTransaction drives Txn: it begins the transaction, hands it to the body, commits, and
 * uses the conflict code from FromStatus to decide on a rerun.
 */
#include "db/internal/rocks.hpp"

#include "db/internal/count_merge.hpp"

namespace zeve::db {
namespace {

// Smallest key greater than every key with the prefix; empty when there is none.
std::string prefixEnd(std::string_view prefix) {
  // Raises the last byte that can grow and drops the 0xFF bytes after it: "log:" gives "log;",
  // "a\xFF" gives "b", and "\xFF" gives the empty string.
  std::string end(prefix);
  while (!end.empty()) {
    unsigned char last = static_cast<unsigned char>(end.back());
    if (last != 0xFF) {
      end.back() = static_cast<char>(last + 1);
      return end;
    }
    end.pop_back();
  }
  return end;
}

rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

}  // namespace

Error FromStatus(const rocksdb::Status& s) {
  ErrorCode code = errc::kNone;
  if (s.IsNotFound()) {
    code = errc::kNotFound;
  } else if (s.IsBusy() || s.IsTryAgain()) {
    code = errc::kConflict;
  }
  return Error(s.ToString(), code);
}

// The read options point at the slice members, which in turn point into lower_ and upper_, so all
// four must stay in place while the iterator lives. An empty upper_ leaves the scan unbounded
// above.
PrefixIterator::PrefixIterator(rocksdb::DB* db, const rocksdb::Snapshot* snapshot,
                               std::string prefix)
    : lower_(std::move(prefix)), upper_(prefixEnd(lower_)) {
  rocksdb::ReadOptions options;
  options.snapshot = snapshot;
  lowerSlice_ = slice(lower_);
  options.iterate_lower_bound = &lowerSlice_;
  if (!upper_.empty()) {
    upperSlice_ = slice(upper_);
    options.iterate_upper_bound = &upperSlice_;
  }
  it_.reset(db->NewIterator(options));
}

// Valid() also turns false on a read error, so a loop that ended needs this check to tell failure
// from the end of the range.
Status PrefixIterator::status() const {
  rocksdb::Status s = it_->status();
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

SnapshotReader::SnapshotReader(RocksDB* db) : db_(db), snapshot_(db->GetSnapshot()) {
  options_.snapshot = snapshot_;
}

SnapshotReader::~SnapshotReader() { db_->ReleaseSnapshot(snapshot_); }

Result<std::optional<std::string>> SnapshotReader::Get(std::string_view key) {
  std::string value;
  rocksdb::Status s = db_->Get(options_, slice(key), &value);
  if (s.IsNotFound()) return std::optional<std::string>();
  if (!s.ok()) return Fail(FromStatus(s));
  return std::optional<std::string>(std::move(value));
}

Status SnapshotReader::MultiGet(const std::vector<std::string>& keys,
                                std::vector<std::optional<std::string>>& values, bool fillCache) {
  rocksdb::ReadOptions options = options_;
  options.fill_cache = fillCache;
  std::vector<rocksdb::Slice> slices(keys.begin(), keys.end());
  std::vector<rocksdb::PinnableSlice> pinned(keys.size());
  std::vector<rocksdb::Status> statuses(keys.size());
  db_->MultiGet(options, db_->DefaultColumnFamily(), keys.size(), slices.data(), pinned.data(),
                statuses.data());
  // Slot i belongs to keys[i]. A failure midway returns with the earlier slots already filled.
  values.assign(keys.size(), std::nullopt);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (statuses[i].IsNotFound()) continue;
    if (!statuses[i].ok()) return Fail(FromStatus(statuses[i]));
    values[i].emplace(pinned[i].data(), pinned[i].size());
  }
  return {};
}

std::unique_ptr<PrefixIterator> SnapshotReader::Scan(std::string prefix) {
  return std::make_unique<PrefixIterator>(db_, snapshot_, std::move(prefix));
}

Txn::Txn(RocksDB* db, rocksdb::Transaction* txn) : db_(db), txn_(txn) {
  options_.snapshot = txn_->GetSnapshot();
}

Result<std::optional<std::string>> Txn::Get(std::string_view key) {
  std::string value;
  // GetForUpdate tracks the key even when it is missing, so a concurrent insert of it makes the
  // commit conflict.
  rocksdb::Status s = txn_->GetForUpdate(options_, slice(key), &value);
  if (s.IsNotFound()) return std::optional<std::string>();
  if (!s.ok()) return Fail(FromStatus(s));
  return std::optional<std::string>(std::move(value));
}

Status Txn::Put(std::string_view key, std::string_view value) {
  rocksdb::Status s = txn_->Put(slice(key), slice(value));
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status Txn::Delete(std::string_view key) {
  rocksdb::Status s = txn_->Delete(slice(key));
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status Txn::AddToCount(std::string_view key, int64_t delta) {
  std::string operand = EncodeCount(delta);
  rocksdb::Status s = txn_->MergeUntracked(slice(key), slice(operand));
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status Txn::PutUnchecked(std::string_view key, std::string_view value) {
  rocksdb::Status s = txn_->PutUntracked(slice(key), slice(value));
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status Txn::DeleteUnchecked(std::string_view key) {
  rocksdb::Status s = txn_->DeleteUntracked(slice(key));
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

// Reads through db_ rather than txn_, so the keys visited are not tracked for conflicts; only Get
// does that.
std::unique_ptr<PrefixIterator> Txn::Scan(std::string prefix) {
  return std::make_unique<PrefixIterator>(db_, options_.snapshot, std::move(prefix));
}

Status RunTransaction(RocksDB* db, const std::function<Status(Txn&)>& body) {
  rocksdb::WriteOptions writeOptions;
  rocksdb::OptimisticTransactionOptions txnOptions;
  // Gives each attempt the snapshot that Txn's constructor picks up.
  txnOptions.set_snapshot = true;
  std::unique_ptr<rocksdb::Transaction> txn;
  for (int attempt = 1;; ++attempt) {
    // Passing the previous transaction back lets RocksDB reinitialise and reuse it; the first pass
    // hands over null and gets a new one.
    txn.reset(db->BeginTransaction(writeOptions, txnOptions, txn.release()));
    Txn t(db, txn.get());
    // A failure from the body is final, even one with the conflict code; only a failed commit
    // leads to a rerun.
    if (auto s = body(t); !s) {
      txn->Rollback();
      return s;
    }
    rocksdb::Status committed = txn->Commit();
    if (committed.ok()) return {};
    Error err = FromStatus(committed);
    // With three attempts, conflicts on the first and second loop again and the third is returned.
    // The body may thus run several times and must reset whatever it keeps outside the
    // transaction.
    if (!err.Is(errc::kConflict) || attempt >= kTransactionAttempts) return Fail(std::move(err));
  }
}

}  // namespace zeve::db
