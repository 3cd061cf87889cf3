#include "db/internal/log_listing.hpp"

#include <algorithm>

#include "db/internal/count_merge.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/time_forms.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

// Blooms read per lookup while a search walks back through a server's blocks.
constexpr size_t kBloomsPerRead = 32;

LogRow makeRow(ServerLog&& log) {
  LogRow row;
  row.Id = std::move(log.Id);
  row.ServerId = std::move(log.ServerId);
  row.Addon = std::move(log.Addon);
  row.Source = std::move(log.Source);
  row.Category = std::move(log.Category);
  row.Module = std::move(log.Module);
  row.ModuleKey = std::move(log.ModuleKey);
  row.Level = std::move(log.Level);
  row.Message = std::move(log.Message);
  row.ActorExternalId = std::move(log.ActorExternalId);
  row.LoggedAt = FormatRFC3339OrEmpty(log.LoggedAt);
  return row;
}

// One key range of the server's records, walked newest first: [lower, upper), upper empty for
// the end of the server's keys.
struct KeyRange {
  std::string lower;
  std::string upper;
};

void seekBelow(PrefixIterator& it, const std::string& upper) {
  if (upper.empty()) {
    it.SeekToLast();
    return;
  }
  it.Seek(upper);
  if (it.Valid()) {
    it.Prev();
  } else {
    it.SeekToLast();
  }
}

// The listing's state as it walks back: rows found and matches still to pass over.
struct Page {
  int64_t limit;
  int64_t toSkip;
  std::vector<LogRow> rows;

  bool full() const { return static_cast<int64_t>(rows.size()) >= limit; }
};

// Walks one range newest first, filtering and paging as the listing does.
void walk(PrefixIterator& it, const KeyRange& range, bool filtered, const LogMatcher& matcher,
          Page& page) {
  for (seekBelow(it, range.upper); it.Valid() && !page.full(); it.Prev()) {
    if (it.key() < range.lower) break;
    // Unfiltered, the offset passes records over without reading them.
    if (!filtered && page.toSkip > 0) {
      --page.toSkip;
      continue;
    }
    auto log = DecodeServerLog(it.value());
    if (!log) continue;
    if (filtered) {
      if (!matcher.Matches(*log)) continue;
      if (page.toSkip > 0) {
        --page.toSkip;
        continue;
      }
    }
    page.rows.push_back(makeRow(std::move(*log)));
  }
}

// The key range of block i of heads.
KeyRange blockRange(const std::string& prefix, const std::vector<LogBlockHead>& heads, size_t i) {
  return KeyRange{i == 0 ? prefix : prefix + heads[i].start,
                  i + 1 < heads.size() ? prefix + heads[i + 1].start : std::string()};
}

// Calls visit(range) for each block, newest first, whose filter may hold every mark, until visit
// returns false; for a block whose filter lags its records, the range those records are in.
template <typename Visit>
Status eachCandidateBlock(SnapshotReader& reader, const std::string& part,
                          const std::vector<LogBlockHead>& heads,
                          const std::vector<LogMark>& marks, Visit visit) {
  const std::string prefix = LogPrefixOfPart(part);
  const std::string bloomPrefix = LogBloomPrefixOfPart(part);
  std::vector<std::string> keys;
  std::vector<std::optional<std::string>> blooms;
  for (size_t end = heads.size(); end > 0;) {
    size_t begin = end > kBloomsPerRead ? end - kBloomsPerRead : 0;
    keys.clear();
    for (size_t i = begin; i < end; ++i) keys.push_back(bloomPrefix + heads[i].start);
    if (auto s = reader.MultiGet(keys, blooms); !s) return s;
    for (size_t i = end; i-- > begin;) {
      KeyRange range = blockRange(prefix, heads, i);
      const auto& bloom = blooms[i - begin];
      if (bloom) {
        StoredLogBloom stored = ParseLogBloom(*bloom);
        if (!LogBloomMayHold(stored.bits, marks)) {
          if (!stored.completeBefore || heads[i].last < *stored.completeBefore) continue;
          range.lower = std::max(range.lower, prefix + std::string(*stored.completeBefore));
        }
      }
      if (!visit(range)) return {};
    }
    end = begin;
  }
  return {};
}

}  // namespace

LogMatcher::LogMatcher(const LogFilter& filter)
    : filter_(filter), loweredQuery_(text::ToLower(filter.query)) {}

bool LogMatcher::Matches(const ServerLog& log) const {
  if (!filter_.category.empty() && log.Category != filter_.category) return false;
  if (!filter_.module.empty() && log.Module != filter_.module) return false;
  if (!filter_.query.empty() && !messageHolds(log.Message)) return false;
  return true;
}

bool LogMatcher::messageHolds(std::string_view message) const {
  // ASCII lower-cases byte by byte, so most messages need no lower-cased copy. A lower-cased query
  // with other bytes cannot be found in an ASCII message.
  if (text::IsAscii(message)) {
    auto hit = std::search(message.begin(), message.end(), loweredQuery_.begin(),
                           loweredQuery_.end(),
                           [](char m, char q) { return text::LowerAscii(m) == q; });
    return hit != message.end() || loweredQuery_.empty();
  }
  return text::ToLower(message).find(loweredQuery_) != std::string::npos;
}

Result<std::vector<LogRow>> QueryLogs(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId, int64_t limit, int64_t offset,
                                      const LogFilter& filter) {
  if (limit <= 0) return std::vector<LogRow>();
  const bool filtered = filter.Any();
  LogMatcher matcher(filter);
  const std::string part = ServerKeyPart(serverId);
  const std::string prefix = LogPrefixOfPart(part);
  SnapshotReader reader(db);
  auto it = reader.Scan(prefix);
  Page page{limit, std::max<int64_t>(offset, 0), {}};
  const std::vector<LogMark> marks =
      filtered ? FilterMarks(matcher.LoweredQuery(), filter.category, filter.module)
               : std::vector<LogMark>();

  auto plain = [&]() -> Result<std::vector<LogRow>> {
    walk(*it, KeyRange{prefix, {}}, filtered, matcher, page);
    if (auto s = it->status(); !s) return Fail("failed to list logs", s.error());
    return std::move(page.rows);
  };
  // Near the top of an unfiltered listing, and for filters no block filter can rule on, the
  // records are read as they come.
  if ((!filtered && page.toSkip < kLogBlockRecords) || (filtered && marks.empty())) return plain();
  auto heads = ReadBlockHeads(reader, part);
  if (!heads) return Fail("failed to list logs", heads.error());
  if (heads->empty()) return plain();

  if (!filtered) {
    // Whole blocks are passed over by their counts; the rest of the offset by keys.
    size_t i = heads->size();
    while (i > 0 && (*heads)[i - 1].count <= page.toSkip) page.toSkip -= (*heads)[--i].count;
    if (i == 0) return std::move(page.rows);
    walk(*it, KeyRange{prefix, blockRange(prefix, *heads, i - 1).upper}, false, matcher, page);
  } else {
    Status visited = eachCandidateBlock(reader, part, *heads, marks, [&](const KeyRange& range) {
      walk(*it, range, true, matcher, page);
      return !page.full();
    });
    if (!visited) return Fail("failed to list logs", visited.error());
  }
  if (auto s = it->status(); !s) return Fail("failed to list logs", s.error());
  return std::move(page.rows);
}

Result<int64_t> CountLogs(rocksdb::OptimisticTransactionDB* db, std::string_view serverId,
                          const LogFilter& filter) {
  const std::string part = ServerKeyPart(serverId);
  SnapshotReader reader(db);
  if (!filter.Any()) {
    auto stored = reader.Get(LogCountKeyOfPart(part));
    if (!stored) return Fail("failed to count logs", stored.error());
    if (!*stored) return int64_t{0};
    return std::max<int64_t>(DecodeCount(**stored).value_or(0), 0);
  }
  LogMatcher matcher(filter);
  const std::string prefix = LogPrefixOfPart(part);
  auto it = reader.Scan(prefix);
  int64_t count = 0;
  std::optional<Error> failed;
  auto countRange = [&](const KeyRange& range) {
    it->Seek(range.lower);
    for (; it->Valid(); it->Next()) {
      if (!range.upper.empty() && it->key() >= range.upper) break;
      auto log = DecodeServerLog(it->value());
      if (!log) {
        failed = log.error();
        return false;
      }
      if (matcher.Matches(*log)) ++count;
    }
    return true;
  };
  const std::vector<LogMark> marks =
      FilterMarks(matcher.LoweredQuery(), filter.category, filter.module);
  auto heads = marks.empty() ? Result<std::vector<LogBlockHead>>(std::vector<LogBlockHead>())
                             : ReadBlockHeads(reader, part);
  if (!heads) return Fail("failed to count logs", heads.error());
  if (heads->empty()) {
    countRange(KeyRange{prefix, {}});
  } else {
    Status visited = eachCandidateBlock(reader, part, *heads, marks,
                                        [&](const KeyRange& range) { return countRange(range); });
    if (!visited) return Fail("failed to count logs", visited.error());
  }
  if (failed) return Fail(*failed);
  if (auto s = it->status(); !s) return Fail("failed to count logs", s.error());
  return count;
}

}  // namespace zeve::db
