#include "db/store_copy.hpp"

#include <rocksdb/db.h>
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <algorithm>
#include <map>

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/store_options.hpp"
#include "db/internal/store_upgrade.hpp"

namespace zeve::db {
namespace {

// Every table file stays open: a running node may delete one that compaction replaced, and a
// reader that opened it before still reads it.
rocksdb::Options readerOptions() {
  rocksdb::Options options = StoreOptions();
  options.create_if_missing = false;
  options.max_open_files = -1;
  return options;
}

}  // namespace

Status CheckpointStoreAt(const std::string& path, const std::string& dir) {
  rocksdb::Options options = StoreOptions();
  options.create_if_missing = false;
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  rocksdb::Status s = rocksdb::OptimisticTransactionDB::Open(options, path, &raw);
  if (!s.ok()) return Fail("failed to open the store", FromStatus(s));
  std::unique_ptr<rocksdb::OptimisticTransactionDB> store(raw);
  // A store an earlier version left gets its counts first, so that the copy's manifest counts
  // what the restored node will.
  if (auto upgraded = UpgradeStore(raw, {}); !upgraded) {
    (void)store->Close();
    return Fail("failed to open the store", upgraded.error());
  }
  rocksdb::Checkpoint* checkpoint = nullptr;
  s = rocksdb::Checkpoint::Create(store.get(), &checkpoint);
  std::unique_ptr<rocksdb::Checkpoint> owned(checkpoint);
  if (s.ok()) s = checkpoint->CreateCheckpoint(dir);
  rocksdb::Status closed = store->Close();
  if (!s.ok()) return Fail("failed to write a checkpoint of the store", FromStatus(s));
  if (!closed.ok()) return Fail("failed to close the store", FromStatus(closed));
  return {};
}

StoreReader::StoreReader(std::unique_ptr<rocksdb::DB> db) : db_(std::move(db)) {}

StoreReader::~StoreReader() {
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<StoreReader>> StoreReader::Open(const std::string& path,
                                                       const std::string& scratchDir) {
  rocksdb::Options options = readerOptions();
  rocksdb::DB* raw = nullptr;
  // A secondary instance serves a stopped store as well as a running node's: it takes no lock,
  // replays the write-ahead log in memory only, and tolerates files the node removes meanwhile.
  rocksdb::Status s = rocksdb::DB::OpenAsSecondary(options, path, scratchDir, &raw);
  if (!s.ok()) return Fail("failed to open the store for reading", FromStatus(s));
  std::unique_ptr<rocksdb::DB> db(raw);
  return std::unique_ptr<StoreReader>(new StoreReader(std::move(db)));
}

Status StoreReader::ScanLogs(std::string_view serverId, const LogScanFilter& filter,
                             const LogVisitor& visit) {
  return ScanServerLogs(db_.get(), serverId, filter, visit);
}

// The counts the store keeps beside its records (what CountLogs and CountPlayers read).
Result<std::vector<ServerCounts>> StoreReader::CountServers() {
  std::map<std::string, ServerCounts, std::less<>> servers;
  for (auto [root, logs] : {std::pair<std::string_view, bool>{kLogCountRoot, true},
                            std::pair<std::string_view, bool>{kPlayerCountRoot, false}}) {
    PrefixIterator it(db_.get(), nullptr, std::string(root));
    for (it.SeekToFirst(); it.Valid(); it.Next()) {
      std::string id = ServerIdFromKeyPart(it.key().substr(root.size()));
      int64_t n = std::max<int64_t>(DecodeCount(it.value()).value_or(0), 0);
      auto [entry, added] = servers.try_emplace(id);
      if (added) entry->second.serverId = id;
      (logs ? entry->second.logs : entry->second.players) = n;
    }
    if (auto s = it.status(); !s) return Fail("failed to read the store's counts", s.error());
  }
  std::vector<ServerCounts> out;
  out.reserve(servers.size());
  for (auto& [id, counts] : servers) {
    if (counts.logs != 0 || counts.players != 0) out.push_back(std::move(counts));
  }
  return out;
}

}  // namespace zeve::db
