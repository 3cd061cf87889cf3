#include "db/store_copy.hpp"

#include <rocksdb/db.h>
#include <rocksdb/utilities/checkpoint.h>

#include <map>

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/store_options.hpp"

namespace zeve::db {
namespace {

constexpr std::string_view kServerPlayerPrefix = "server_player:";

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
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &raw);
  if (!s.ok()) return Fail("failed to open the store", FromStatus(s));
  std::unique_ptr<rocksdb::DB> store(raw);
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

Result<std::vector<ServerCounts>> StoreReader::CountServers() {
  std::map<std::string, ServerCounts, std::less<>> servers;
  auto entry = [&servers](const std::string& id) -> ServerCounts& {
    auto [it, added] = servers.try_emplace(id);
    if (added) it->second.serverId = id;
    return it->second;
  };
  {
    PrefixIterator it(db_.get(), nullptr, std::string(kAllLogsPrefix));
    for (it.SeekToFirst(); it.Valid(); it.Next()) {
      auto log = DecodeServerLog(it.value());
      if (!log) return Fail("failed to read log " + std::string(it.key()), log.error());
      ++entry(log->ServerId).logs;
    }
    if (auto s = it.status(); !s) return Fail("failed to count logs", s.error());
  }
  {
    PrefixIterator it(db_.get(), nullptr, std::string(kServerPlayerPrefix));
    for (it.SeekToFirst(); it.Valid(); it.Next()) {
      auto record = DecodeServerPlayerKeys(it.value());
      if (!record) return Fail("failed to read " + std::string(it.key()), record.error());
      ++entry(record->ServerId).players;
    }
    if (auto s = it.status(); !s) return Fail("failed to count players", s.error());
  }
  std::vector<ServerCounts> out;
  out.reserve(servers.size());
  for (auto& [id, counts] : servers) out.push_back(std::move(counts));
  return out;
}

}  // namespace zeve::db
