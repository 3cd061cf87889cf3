// Thin helpers over RocksDB used by every store unit: status conversion, snapshot reads,
// prefix-bounded iteration and optimistic read-write transactions with a bounded rerun on
// conflict.
#pragma once

#include <rocksdb/iterator.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace zeve::db {

using RocksDB = rocksdb::OptimisticTransactionDB;

// Commits that conflict are rerun on a fresh snapshot this many times in all.
inline constexpr int kTransactionAttempts = 3;

// NotFound carries errc::kNotFound; Busy and TryAgain (a conflicting commit) errc::kConflict.
Error FromStatus(const rocksdb::Status& s);

// Iterator restricted to the keys that begin with prefix, in either direction. Owns its bounds.
class PrefixIterator {
 public:
  PrefixIterator(rocksdb::DB* db, const rocksdb::Snapshot* snapshot, std::string prefix);
  PrefixIterator(const PrefixIterator&) = delete;
  PrefixIterator& operator=(const PrefixIterator&) = delete;

  void SeekToFirst() { it_->SeekToFirst(); }
  void SeekToLast() { it_->SeekToLast(); }
  void Seek(std::string_view target) { it_->Seek(rocksdb::Slice(target.data(), target.size())); }
  // The last key at or before target.
  void SeekForPrev(std::string_view target) {
    it_->SeekForPrev(rocksdb::Slice(target.data(), target.size()));
  }
  bool Valid() const { return it_->Valid(); }
  void Next() { it_->Next(); }
  void Prev() { it_->Prev(); }
  std::string_view key() const { return it_->key().ToStringView(); }
  std::string_view value() const { return it_->value().ToStringView(); }
  Status status() const;

 private:
  std::string lower_, upper_;
  rocksdb::Slice lowerSlice_, upperSlice_;
  std::unique_ptr<rocksdb::Iterator> it_;
};

// A consistent read-only view of the store for the lifetime of the object.
class SnapshotReader {
 public:
  explicit SnapshotReader(RocksDB* db);
  ~SnapshotReader();
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  // nullopt when the key does not exist.
  Result<std::optional<std::string>> Get(std::string_view key);
  // Values of many keys in one batched lookup, in the order of keys; nullopt for a missing key.
  // Without fillCache the blocks read are not kept in the block cache (for one-off reads that
  // would only push hotter blocks out).
  Status MultiGet(const std::vector<std::string>& keys,
                  std::vector<std::optional<std::string>>& values, bool fillCache = true);
  std::unique_ptr<PrefixIterator> Scan(std::string prefix);

 private:
  RocksDB* db_;
  const rocksdb::Snapshot* snapshot_;
  rocksdb::ReadOptions options_;
  std::string buffer_;
};

// One optimistic read-write transaction reading from its own snapshot. Every read is tracked,
// so a commit fails when another writer changed a key this one read or wrote.
class Txn {
 public:
  Txn(RocksDB* db, rocksdb::Transaction* txn);

  // nullopt when the key does not exist; sees this transaction's own writes.
  Result<std::optional<std::string>> Get(std::string_view key);
  Status Put(std::string_view key, std::string_view value);
  Status Delete(std::string_view key);
  // Adds to a count (an 8-byte value of the store's add operator) without a conflict check:
  // additions commute, so concurrent ones need not exclude each other.
  Status AddToCount(std::string_view key, int64_t delta);
  // Writes without a conflict check, for keys that only callers holding one lock write.
  Status PutUnchecked(std::string_view key, std::string_view value);
  Status DeleteUnchecked(std::string_view key);
  // Iterates the snapshot (not this transaction's writes).
  std::unique_ptr<PrefixIterator> Scan(std::string prefix);

 private:
  RocksDB* db_;
  rocksdb::Transaction* txn_;
  rocksdb::ReadOptions options_;
};

// Runs body in a fresh transaction and commits. A commit that conflicts reruns the whole body on
// a new snapshot, up to kTransactionAttempts in all; any other failure ends it at once. Nothing of
// a failed attempt is stored.
Status RunTransaction(RocksDB* db, const std::function<Status(Txn&)>& body);

}  // namespace zeve::db
