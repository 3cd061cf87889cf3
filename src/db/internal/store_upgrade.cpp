#include "db/internal/store_upgrade.hpp"

#include <rocksdb/write_batch.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/record_codec.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

using Clock = std::chrono::steady_clock;

rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

constexpr std::string_view kServerPlayerRoot = "server_player:";
constexpr std::string_view kIndexRoot = "server_player_idx:";
constexpr size_t kBatchBytes = size_t{4} << 20;

// Writes in pieces as the batch grows, and tells of progress once the work takes a while.
class Writer {
 public:
  Writer(RocksDB* db, const UpgradeProgress& progress) : db_(db), progress_(progress) {}

  rocksdb::WriteBatch& batch() { return batch_; }

  Status maybeFlush(int64_t done, std::string_view what) {
    if (batch_.GetDataSize() >= kBatchBytes) {
      if (auto s = flush(); !s) return s;
    }
    auto now = Clock::now();
    if (progress_ && now - started_ > std::chrono::seconds(1) &&
        now - lastReport_ > std::chrono::seconds(1)) {
      lastReport_ = now;
      progress_("database: upgrading the store, " + std::string(what) + ": " +
                std::to_string(done) + " records read");
      reported_ = true;
    }
    return {};
  }

  Status flush() {
    if (batch_.Count() == 0) return {};
    rocksdb::Status s = db_->GetBaseDB()->Write(rocksdb::WriteOptions(), &batch_);
    batch_.Clear();
    if (!s.ok()) return Fail(FromStatus(s));
    return {};
  }

  bool reported() const { return reported_; }

 private:
  RocksDB* db_;
  const UpgradeProgress& progress_;
  rocksdb::WriteBatch batch_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point lastReport_ = started_;
  bool reported_ = false;
};

// One server's blocks as they are built from its records in key order.
struct BlockBuilder {
  bool open = false;
  std::string start;
  int64_t count = 0;
  std::string last;
  std::string bloom = EmptyLogBloom();
  int64_t total = 0;
};

void writeBlock(rocksdb::WriteBatch& batch, std::string_view part, const BlockBuilder& b) {
  batch.Put(slice(LogBlockPrefixOfPart(part) + b.start), slice(EncodeBlockHead(b.count, b.last)));
  batch.Put(slice(LogBloomPrefixOfPart(part) + b.start), slice(b.bloom));
}

void addToBlocks(rocksdb::WriteBatch& batch, std::string_view part, BlockBuilder& b,
                 std::string_view suffix, const std::vector<LogMark>& marks) {
  if (!b.open) {
    b.open = true;
    b.start.clear();
  } else if (b.count >= kLogBlockRecords && suffix > b.last) {
    writeBlock(batch, part, b);
    b.start = std::string(suffix);
    b.count = 0;
    b.bloom = EmptyLogBloom();
  }
  ++b.count;
  ++b.total;
  if (std::string_view(b.last) < suffix) b.last = std::string(suffix);
  AddToLogBloom(b.bloom, marks);
}

// What an upgrade cut short may have left. Deleted key by key: there is rarely anything, and a
// new store should not begin its life with range deletions in its memtable.
// What an upgrade cut short may have left. Deleted key by key: there is rarely anything, and a
// new store should not begin its life with range deletions in its memtable.
Status deleteDerived(RocksDB* db) {
  rocksdb::WriteBatch batch;
  for (std::string_view root : {kCountPrefix, kLogBlockRoot, kLogBloomRoot}) {
    PrefixIterator it(db, nullptr, std::string(root));
    for (it.SeekToFirst(); it.Valid(); it.Next()) batch.Delete(slice(it.key()));
    if (auto s = it.status(); !s) return s;
  }
  if (batch.Count() == 0) return {};
  rocksdb::Status s = db->GetBaseDB()->Write(rocksdb::WriteOptions(), &batch);
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

Status upgradeLogs(SnapshotReader& reader, Writer& out) {
  std::map<std::string, BlockBuilder> servers;
  auto it = reader.Scan(std::string(kAllLogsPrefix));
  int64_t done = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::string_view key = it->key();
    std::string part;
    std::string suffix;
    std::vector<LogMark> marks;
    auto log = DecodeServerLog(it->value());
    std::string ownPrefix, oldPrefix;
    if (log) {
      part = ServerKeyPart(log->ServerId);
      ownPrefix = LogPrefixOfPart(part);
      oldPrefix = std::string(kAllLogsPrefix) + log->ServerId + ":";
    }
    // Under its own key already (any id without ':', and every id in a store of schema 2), or
    // under the id as it stood, from where it moves.
    const bool own = log && key.starts_with(ownPrefix);
    if (own || (log && key.starts_with(oldPrefix))) {
      const size_t prefixSize = own ? ownPrefix.size() : oldPrefix.size();
      suffix = std::string(key.substr(prefixSize));
      marks = RecordMarks(log->Message, log->Category, log->Module);
      std::string newKey = ownPrefix + suffix;
      if (newKey != key) {
        out.batch().Delete(slice(key));
        out.batch().Put(slice(newKey), slice(it->value()));
      }
    } else {
      // Unreadable, or not under its own server's key: it stays, and counts where it lies. It
      // can match no filter (listings pass over what they cannot read).
      std::string_view p, s;
      if (!SplitLogKey(key, p, s)) continue;
      part = std::string(p);
      suffix = std::string(s);
    }
    addToBlocks(out.batch(), part, servers[part], suffix, marks);
    if (auto s = out.maybeFlush(++done, "log records"); !s) return s;
  }
  if (auto s = it->status(); !s) return s;
  for (auto& [part, b] : servers) {
    writeBlock(out.batch(), part, b);
    out.batch().Put(slice(LogCountKeyOfPart(part)), slice(EncodeCount(b.total)));
  }
  return out.flush();
}

struct MovedPlayer {
  std::string playerId;
  Time lastJoinedAt;
};

Status upgradePlayers(SnapshotReader& reader, Writer& out) {
  std::map<std::string, int64_t> counts;  // by key part
  std::map<std::string, std::vector<MovedPlayer>> moved;  // by server id
  auto it = reader.Scan(std::string(kServerPlayerRoot));
  int64_t done = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::string_view key = it->key();
    auto sp = DecodeServerPlayer(it->value());
    std::string oldKey;
    if (sp) oldKey = std::string(kServerPlayerRoot) + sp->ServerId + ":" + sp->PlayerId;
    if (sp && key == oldKey) {
      ++counts[ServerKeyPart(sp->ServerId)];
      std::string newKey = ServerPlayerKey(sp->ServerId, sp->PlayerId);
      if (newKey != key) {
        out.batch().Delete(slice(key));
        out.batch().Put(slice(newKey), slice(it->value()));
        moved[sp->ServerId].push_back(MovedPlayer{sp->PlayerId, sp->LastJoinedAt});
      }
    } else {
      std::string_view rest = key.substr(kServerPlayerRoot.size());
      ++counts[std::string(rest.substr(0, rest.find(':')))];
    }
    if (auto s = out.maybeFlush(++done, "players"); !s) return s;
  }
  if (auto s = it->status(); !s) return s;

  // The index entries of a moved server: the old ones (under the id as it stood) go, and one for
  // each record is written under the escaped id.
  for (const auto& [serverId, players] : moved) {
    std::set<std::string, std::less<>> ids;
    for (const MovedPlayer& p : players) ids.insert(p.playerId);
    const std::string oldPrefix = std::string(kIndexRoot) + serverId + ":";
    auto old = reader.Scan(oldPrefix);
    for (old->SeekToFirst(); old->Valid(); old->Next()) {
      std::string_view rest = old->key().substr(oldPrefix.size());
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos || !ids.contains(rest.substr(colon + 1))) continue;
      out.batch().Delete(slice(old->key()));
    }
    if (auto s = old->status(); !s) return s;
    for (const MovedPlayer& p : players) {
      out.batch().Put(slice(ServerPlayerIdxKey(serverId, p.lastJoinedAt, p.playerId)),
                      slice(kIndexValue));
    }
  }
  for (const auto& [part, n] : counts) {
    out.batch().Put(slice(std::string(kPlayerCountRoot).append(part)), slice(EncodeCount(n)));
  }
  return out.flush();
}

}  // namespace

Status UpgradeStore(RocksDB* db, const UpgradeProgress& progress) {
  {
    SnapshotReader reader(db);
    auto schema = reader.Get(kSchemaKey);
    if (!schema) return Fail(schema.error());
    if (*schema && **schema == kSchemaVersion) return {};
  }
  if (auto s = deleteDerived(db); !s) return Fail("failed to upgrade the store", s.error());
  Writer out(db, progress);
  {
    SnapshotReader reader(db);
    if (auto s = upgradeLogs(reader, out); !s) {
      return Fail("failed to upgrade the store's logs", s.error());
    }
    if (auto s = upgradePlayers(reader, out); !s) {
      return Fail("failed to upgrade the store's players", s.error());
    }
  }
  out.batch().Put(slice(kSchemaKey), slice(kSchemaVersion));
  if (auto s = out.flush(); !s) return Fail("failed to upgrade the store", s.error());
  if (out.reported() && progress) progress("database: store upgraded");
  return {};
}

}  // namespace zeve::db
