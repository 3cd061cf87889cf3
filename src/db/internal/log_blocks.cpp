#include "db/internal/log_blocks.hpp"

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"

namespace zeve::db {
namespace {

rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

Status fromRocks(const rocksdb::Status& s) {
  if (!s.ok()) return Fail(FromStatus(s));
  return {};
}

// Keys of [lower, upper) in the store as it is now.
Result<int64_t> countKeys(RocksDB* db, const std::string& prefix, const std::string& lower,
                          const std::string& upper) {
  if (lower >= upper) return int64_t{0};
  PrefixIterator it(db, nullptr, prefix);
  int64_t n = 0;
  for (it.Seek(lower); it.Valid() && it.key() < upper; it.Next()) ++n;
  if (auto s = it.status(); !s) return Fail(s.error());
  return n;
}

}  // namespace

std::string EncodeBlockHead(int64_t count, std::string_view last) {
  std::string out = EncodeCount(count);
  out.append(last);
  return out;
}

std::optional<LogBlockHead> DecodeBlockHead(std::string_view start, std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  auto count = DecodeCount(value.substr(0, 8));
  if (!count) return std::nullopt;
  return LogBlockHead{std::string(start), *count, std::string(value.substr(8))};
}

std::string LogPrefixOfPart(std::string_view part) {
  std::string k("log:");
  return k.append(part).append(":");
}
std::string LogCountKeyOfPart(std::string_view part) {
  return std::string(kLogCountRoot).append(part);
}
std::string LogBlockPrefixOfPart(std::string_view part) {
  return std::string(kLogBlockRoot).append(part).append(":");
}
std::string LogBloomPrefixOfPart(std::string_view part) {
  return std::string(kLogBloomRoot).append(part).append(":");
}

bool SplitLogKey(std::string_view key, std::string_view& part, std::string_view& suffix) {
  size_t end = LogKeyServerEnd(key);
  if (end == std::string_view::npos) return false;
  part = key.substr(kAllLogsPrefix.size(), end - kAllLogsPrefix.size());
  suffix = key.substr(end + 1);
  return true;
}

Status BatchWrites::Put(std::string_view key, std::string_view value) {
  return fromRocks(batch_.Put(slice(key), slice(value)));
}
Status BatchWrites::Delete(std::string_view key) { return fromRocks(batch_.Delete(slice(key))); }
Status BatchWrites::AddToCount(std::string_view key, int64_t delta) {
  std::string operand = EncodeCount(delta);
  return fromRocks(batch_.Merge(slice(key), slice(operand)));
}

Status TxnWrites::Put(std::string_view key, std::string_view value) {
  return txn_.PutUnchecked(key, value);
}
Status TxnWrites::Delete(std::string_view key) { return txn_.DeleteUnchecked(key); }
Status TxnWrites::AddToCount(std::string_view key, int64_t delta) {
  return txn_.AddToCount(key, delta);
}

LogBlockEditor::Server& LogBlockEditor::server(std::string_view part) {
  auto it = servers_.find(part);
  if (it == servers_.end()) it = servers_.emplace(std::string(part), Server{}).first;
  Server& s = it->second;
  if (!s.heads) {
    s.heads = std::make_unique<PrefixIterator>(db_, nullptr, LogBlockPrefixOfPart(part));
  }
  return s;
}

Result<LogBlockEditor::Block*> LogBlockEditor::load(std::string_view part, Server& s,
                                                    std::string_view start,
                                                    std::string_view value) {
  auto found = s.blocks.find(std::string(start));
  if (found != s.blocks.end()) return &found->second;
  auto head = DecodeBlockHead(start, value);
  if (!head) {
    return Fail("unreadable log block summary of server part " + std::string(part), errc::kInvalid);
  }
  Block b;
  b.head = std::move(*head);
  return &s.blocks.emplace(b.head.start, std::move(b)).first->second;
}

Status LogBlockEditor::loadBloom(std::string_view part, Block& b) {
  if (b.bloom) return {};
  if (b.isNew) {
    b.bloom = EmptyLogBloom();
    return {};
  }
  std::string value;
  rocksdb::Status s =
      db_->Get(rocksdb::ReadOptions(), slice(LogBloomPrefixOfPart(part) + b.head.start), &value);
  if (s.IsNotFound()) {
    b.bloom = std::string(kUnknownLogBloom);
    return {};
  }
  if (!s.ok()) return Fail(FromStatus(s));
  b.bloom = std::move(value);
  return {};
}

Result<LogBlockEditor::Block*> LogBlockEditor::blockFor(std::string_view part, Server& s,
                                                        std::string_view suffix, bool adding) {
  const std::string prefix = LogBlockPrefixOfPart(part);
  PrefixIterator& it = *s.heads;
  if (!s.tailLoaded) {
    s.tailLoaded = true;
    it.SeekToLast();
    if (it.Valid()) {
      auto loaded = load(part, s, it.key().substr(prefix.size()), it.value());
      if (!loaded) return Fail(loaded.error());
      s.tail = (*loaded)->head.start;
    }
    if (auto st = it.status(); !st) return Fail(st.error());
  }
  Block* block = nullptr;
  if (s.tail && suffix >= std::string_view(*s.tail)) {
    // Most records arrive in time order: they belong to the last block, found without a seek.
    block = &s.blocks.at(*s.tail);
  } else {
    // Out of order (an import into the past, or records of one second arriving in another order
    // than their ids): every stored head is loaded once, and the rest found in memory.
    if (!s.allLoaded) {
      s.allLoaded = true;
      for (it.SeekToFirst(); it.Valid(); it.Next()) {
        auto loaded = load(part, s, it.key().substr(prefix.size()), it.value());
        if (!loaded) return Fail(loaded.error());
      }
      if (auto st = it.status(); !st) return Fail(st.error());
    }
    // The last block starting at or before suffix, or else the first; blocks removed here skipped.
    auto at = s.blocks.upper_bound(std::string(suffix));
    while (at != s.blocks.begin()) {
      --at;
      if (!at->second.gone) {
        block = &at->second;
        break;
      }
    }
    if (block == nullptr) {
      for (auto& [start, b] : s.blocks) {
        if (!b.gone) {
          block = &b;
          break;
        }
      }
    }
  }
  if (block == nullptr) {
    if (!adding) return block;
    Block first;
    first.isNew = true;
    first.head.start = "";
    s.tail = "";
    return &s.blocks.emplace("", std::move(first)).first->second;
  }
  if (adding && s.tail && block->head.start == *s.tail && block->head.count >= kLogBlockRecords &&
      suffix > block->head.last) {
    Block next;
    next.isNew = true;
    next.head.start = std::string(suffix);
    s.tail = next.head.start;
    return &s.blocks.emplace(next.head.start, std::move(next)).first->second;
  }
  return block;
}

Status LogBlockEditor::Added(std::string_view key, std::span<const LogMark> marks, bool isNew) {
  std::string_view part, suffix;
  if (!SplitLogKey(key, part, suffix)) return {};
  Server& s = server(part);
  auto block = blockFor(part, s, suffix, true);
  if (!block) return Fail(block.error());
  Block& b = **block;
  if (auto st = loadBloom(part, b); !st) return st;
  AddToLogBloom(*b.bloom, marks);
  b.bloomChanged = true;
  if (!isNew) return {};
  ++b.head.count;
  if (std::string_view(b.head.last) < suffix) b.head.last = std::string(suffix);
  b.headChanged = true;
  ++s.countDelta;
  return {};
}

Status LogBlockEditor::Removed(std::string_view key) {
  std::string_view part, suffix;
  if (!SplitLogKey(key, part, suffix)) return {};
  Server& s = server(part);
  auto block = blockFor(part, s, suffix, false);
  if (!block) return Fail(block.error());
  if (*block != nullptr) {
    --(*block)->head.count;
    (*block)->headChanged = true;
  }
  --s.countDelta;
  return {};
}

Result<int64_t> LogBlockEditor::RemovedBefore(std::string_view part, std::string_view endSuffix) {
  Server& s = server(part);
  const std::string prefix = LogBlockPrefixOfPart(part);
  const std::string records = LogPrefixOfPart(part);
  const std::string end = records + std::string(endSuffix);
  PrefixIterator& it = *s.heads;
  int64_t removed = 0;
  bool first = true;
  it.SeekToFirst();
  while (it.Valid()) {
    auto loaded = load(part, s, it.key().substr(prefix.size()), it.value());
    if (!loaded) return Fail(loaded.error());
    Block& b = **loaded;
    it.Next();
    if (it.Valid() && it.key().substr(prefix.size()) <= endSuffix) {
      removed += b.head.count;  // wholly before the end
      b.gone = true;
      first = false;
      continue;
    }
    const std::string lower = first ? records : records + b.head.start;
    auto n = countKeys(db_, records, lower, end);
    if (!n) return Fail(n.error());
    b.head.count -= *n;
    b.headChanged = b.headChanged || *n != 0;
    removed += *n;
    s.countDelta -= removed;
    return removed;
  }
  if (auto st = it.status(); !st) return Fail(st.error());
  // No block left to cover the rest (none stored): count the records themselves.
  auto n = countKeys(db_, records, records, end);
  if (!n) return Fail(n.error());
  removed += *n;
  s.countDelta -= removed;
  return removed;
}

Status LogBlockEditor::WriteTo(SummaryWrites& out) {
  for (auto& [part, s] : servers_) {
    if (s.countDelta != 0) {
      if (auto st = out.AddToCount(LogCountKeyOfPart(part), s.countDelta); !st) return st;
    }
    const std::string heads = LogBlockPrefixOfPart(part);
    const std::string blooms = LogBloomPrefixOfPart(part);
    for (auto& [start, b] : s.blocks) {
      if (b.gone) {
        if (auto st = out.Delete(heads + start); !st) return st;
        if (auto st = out.Delete(blooms + start); !st) return st;
        continue;
      }
      if (b.headChanged || b.isNew) {
        if (auto st = out.Put(heads + start, EncodeBlockHead(b.head.count, b.head.last)); !st) {
          return st;
        }
      }
      if (b.bloomChanged && b.bloom) {
        if (auto st = out.Put(blooms + start, *b.bloom); !st) return st;
      }
    }
  }
  return {};
}

Result<std::vector<LogBlockHead>> ReadBlockHeads(SnapshotReader& reader, std::string_view part) {
  const std::string prefix = LogBlockPrefixOfPart(part);
  auto it = reader.Scan(prefix);
  std::vector<LogBlockHead> heads;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    auto head = DecodeBlockHead(it->key().substr(prefix.size()), it->value());
    if (!head) {
      return Fail("unreadable log block summary of server part " + std::string(part),
                  errc::kInvalid);
    }
    heads.push_back(std::move(*head));
  }
  if (auto s = it->status(); !s) return Fail(s.error());
  return heads;
}

}  // namespace zeve::db
