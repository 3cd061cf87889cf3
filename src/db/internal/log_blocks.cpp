#include "db/internal/log_blocks.hpp"

#include <algorithm>

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"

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

// Where a suffix's second begins: a suffix starts with its record's time to the second
// ("2006-01-02T15:04:05"), and the records of one second arrive in any order of their ids.
std::string_view secondOf(std::string_view suffix) {
  return suffix.substr(0, std::min<size_t>(suffix.size(), 19));
}

}  // namespace

StoredLogBloom ParseLogBloom(std::string_view value) {
  if (value.size() < kLogBloomBytes) return {};
  StoredLogBloom out{value.substr(0, kLogBloomBytes), std::nullopt};
  if (value.size() > kLogBloomBytes) out.completeBefore = value.substr(kLogBloomBytes);
  return out;
}

std::string EncodeLogBloom(std::string_view bits, std::optional<std::string_view> completeBefore) {
  std::string out(bits);
  // An empty suffix would read as a filter that lacks nothing: such a filter goes without one,
  // and is then complete, which it is when written.
  if (completeBefore && bits.size() == kLogBloomBytes) out.append(*completeBefore);
  return out;
}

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
  if (it != servers_.end()) return it->second;
  Server& s = servers_.emplace(std::string(part), Server{}).first->second;
  // The blocks the writers left open, with the marks their stored filters lack: most commits then
  // read nothing from the store.
  if (auto open = space_.open_.find(part); open != space_.open_.end()) {
    for (auto& [start, o] : open->second.blocks) {
      Block b;
      static_cast<LogSpace::OpenBlock&>(b) = std::move(o);
      s.blocks.emplace(start, std::move(b));
    }
    s.tail = std::move(open->second.tail);
    s.tailLoaded = true;
    space_.open_.erase(open);
  }
  return s;
}

PrefixIterator& LogBlockEditor::headsOf(std::string_view part, Server& s) {
  if (!s.heads) {
    s.heads = std::make_unique<PrefixIterator>(db_, nullptr, LogBlockPrefixOfPart(part));
  }
  return *s.heads;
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
    b.completeBefore = std::string();  // nothing stored: every record may be missing
    return {};
  }
  std::string value;
  rocksdb::Status got =
      db_->Get(rocksdb::ReadOptions(), slice(LogBloomPrefixOfPart(part) + b.head.start), &value);
  if (got.IsNotFound()) {
    // A last block whose filter was never written: made from its records.
    b.bloom = EmptyLogBloom();
    b.completeBefore = std::string();
    return addStoredMarks(part, b, "");
  }
  if (!got.ok()) return Fail(FromStatus(got));
  StoredLogBloom stored = ParseLogBloom(value);
  if (stored.bits.size() != kLogBloomBytes) {
    b.bloom = std::move(value);  // rules nothing out, and stays so
    return {};
  }
  b.bloom = std::string(stored.bits);
  if (!stored.completeBefore) return {};
  b.completeBefore = std::string(*stored.completeBefore);
  return addStoredMarks(part, b, *b.completeBefore);
}

Status LogBlockEditor::addStoredMarks(std::string_view part, Block& b, std::string_view from) {
  const std::string records = LogPrefixOfPart(part);
  std::string upper;
  {
    const std::string heads = LogBlockPrefixOfPart(part);
    PrefixIterator next(db_, nullptr, heads);
    next.Seek(heads + b.head.start);
    if (next.Valid() && next.key().substr(heads.size()) == b.head.start) next.Next();
    if (next.Valid()) upper = records + std::string(next.key().substr(heads.size()));
    if (auto st = next.status(); !st) return st;
  }
  PrefixIterator it(db_, nullptr, records);
  it.Seek(records + std::string(std::max(from, std::string_view(b.head.start))));
  for (; it.Valid() && (upper.empty() || it.key() < upper); it.Next()) {
    // A record that cannot be read has no marks to leave: no search can find it either.
    auto log = DecodeServerLog(it.value());
    if (!log) continue;
    AddToLogBloom(*b.bloom, RecordMarks(log->Message, log->Category, log->Module));
    ++b.unwritten;
  }
  return it.status();
}

LogBlockEditor::Block* LogBlockEditor::covering(Server& s, std::string_view suffix) {
  auto at = s.blocks.upper_bound(suffix);
  if (at == s.blocks.begin()) return nullptr;
  --at;
  Block& b = at->second;
  if (b.gone || !b.end || suffix >= std::string_view(*b.end)) return nullptr;
  return &b;
}

LogBlockEditor::Block* LogBlockEditor::liveAtOrBefore(Server& s, std::string_view suffix) {
  for (auto at = s.blocks.upper_bound(suffix); at != s.blocks.begin();) {
    --at;
    if (!at->second.gone) return &at->second;
  }
  for (auto& [start, b] : s.blocks) {
    if (!b.gone) return &b;
  }
  return nullptr;
}

Status LogBlockEditor::loadAll(std::string_view part, Server& s) {
  s.allLoaded = true;
  const std::string prefix = LogBlockPrefixOfPart(part);
  PrefixIterator& it = headsOf(part, s);
  for (it.SeekToFirst(); it.Valid(); it.Next()) {
    auto loaded = load(part, s, it.key().substr(prefix.size()), it.value());
    if (!loaded) return Fail(loaded.error());
  }
  if (auto st = it.status(); !st) return st;
  for (auto at = s.blocks.begin(); at != s.blocks.end(); ++at) {
    auto next = std::next(at);
    if (next != s.blocks.end()) at->second.end = next->first;
  }
  return {};
}

Result<LogBlockEditor::Block*> LogBlockEditor::seekBlock(std::string_view part, Server& s,
                                                         std::string_view suffix) {
  const std::string prefix = LogBlockPrefixOfPart(part);
  PrefixIterator& it = headsOf(part, s);
  it.SeekForPrev(prefix + std::string(suffix));
  if (!it.Valid()) it.SeekToFirst();  // before every block: the first one holds it
  if (auto st = it.status(); !st) return Fail(st.error());
  if (!it.Valid()) return nullptr;
  auto loaded = load(part, s, it.key().substr(prefix.size()), it.value());
  if (!loaded) return Fail(loaded.error());
  Block* b = *loaded;
  if (b->gone) {
    // Removed in this edit: what it held before the cut belongs to a later block, found among
    // every head.
    if (auto st = loadAll(part, s); !st) return Fail(st.error());
    return nullptr;
  }
  it.Next();
  if (auto st = it.status(); !st) return Fail(st.error());
  if (!b->end && it.Valid()) b->end = std::string(it.key().substr(prefix.size()));
  return b;
}

Result<LogBlockEditor::Block*> LogBlockEditor::blockFor(std::string_view part, Server& s,
                                                        std::string_view suffix, bool adding) {
  // Opening an iterator costs more than the rest of a small commit: it is made only when the
  // last block is not at hand or the record lands before it.
  if (!s.tailLoaded) {
    s.tailLoaded = true;
    const std::string prefix = LogBlockPrefixOfPart(part);
    PrefixIterator& it = headsOf(part, s);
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
    // Out of order (an import into the past, or records of a second too busy for one block
    // arriving in another order than their ids): the block in memory whose range holds it, or
    // else the one a seek over the stored heads finds.
    block = covering(s, suffix);
    if (block == nullptr && !s.allLoaded) {
      auto found = seekBlock(part, s, suffix);
      if (!found) return Fail(found.error());
      block = *found;
    }
    if (block == nullptr && s.allLoaded) block = liveAtOrBefore(s, suffix);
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
    // A new block starts with a new second where it can: the records of the last block's second
    // still arriving then join that block and leave the new one the only one that changes.
    std::string_view start = secondOf(suffix);
    if (start <= std::string_view(block->head.last)) {
      if (block->head.count < 2 * kLogBlockRecords) return block;
      start = suffix;  // a second that alone fills blocks is split between them
    }
    // The block closes: its filter is written whole if it lagged, unless the block still
    // reaches into the newest second (split within it), whose records may yet join it.
    if (auto st = loadBloom(part, *block); !st) return Fail(st.error());
    if (block->completeBefore || block->unwritten > 0) block->bloomChanged = true;
    block->end = std::string(start);
    Block next;
    next.isNew = true;
    next.head.start = std::string(start);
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
  ++b.unwritten;
  if (!b.completeBefore || suffix < *b.completeBefore) b.mustWrite = true;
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
  PrefixIterator& it = headsOf(part, s);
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
    size_t lagging = 0;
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
      // A block from an earlier commit whose stored filter lags is looked at again: the server's
      // newest second may have moved past it.
      if (!b.bloom || !(b.bloomChanged || b.unwritten > 0 || b.completeBefore)) continue;
      const std::optional<std::string_view> completeBefore = lagFrom(s, start, b);
      if (completeBefore && !b.mustWrite && b.unwritten < kLogFilterLag) {
        const bool last = start == *s.tail;
        if (last || lagging < kLogLaggingBlocks) {
          if (!last) ++lagging;
          continue;  // may lag a while yet
        }
      }
      if (auto st = out.Put(blooms + start, EncodeLogBloom(*b.bloom, completeBefore)); !st) {
        return st;
      }
      if (completeBefore) {
        b.completeBefore = std::string(*completeBefore);
      } else {
        b.completeBefore.reset();
      }
      b.unwritten = 0;
      b.mustWrite = false;
    }
  }
  return {};
}

std::optional<std::string_view> LogBlockEditor::lagFrom(const Server& s, std::string_view start,
                                                        const Block& b) {
  if (!s.tail) return std::nullopt;
  auto tail = s.blocks.find(*s.tail);
  if (tail == s.blocks.end()) return std::nullopt;
  const std::string_view newest = secondOf(tail->second.head.last);
  if (newest.empty()) return std::nullopt;
  if (start != *s.tail && (!b.end || std::string_view(*b.end) <= newest)) return std::nullopt;
  return std::max(newest, start);
}

void LogBlockEditor::Committed() {
  for (auto& [part, s] : servers_) {
    if (!s.tail) continue;
    auto tail = s.blocks.find(*s.tail);
    if (tail == s.blocks.end() || tail->second.gone) continue;
    LogSpace::OpenServer open;
    open.tail = *s.tail;
    for (auto& [start, b] : s.blocks) {
      if (b.gone) continue;
      const bool lags = b.bloom && (b.unwritten > 0 || b.completeBefore);
      if (start != *s.tail && !lags) continue;
      open.blocks.emplace(start, std::move(static_cast<LogSpace::OpenBlock&>(b)));
    }
    space_.open_[part] = std::move(open);
  }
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
