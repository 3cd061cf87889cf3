#include "db/internal/log_removal.hpp"

#include <rocksdb/write_batch.h>

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/time_forms.hpp"

namespace zeve::db {
namespace {

constexpr size_t kWholeSecondLength = 19;  // "YYYY-MM-DDTHH:MM:SS"
// Greater than every suffix: suffixes begin with the year's digits.
constexpr std::string_view kAfterEverySuffix = "\xFF";

rocksdb::Slice slice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

// The time of a log key's suffix ("<time>:<id>", the time ending in "Z").
std::optional<Time> suffixTime(std::string_view suffix) {
  size_t z = suffix.find('Z');
  if (z == std::string_view::npos) return std::nullopt;
  return ParseRFC3339(suffix.substr(0, z + 1));
}

// The suffix before which every record was logged before cutoff's whole second.
std::string wholeSecondsBefore(const Time& cutoff) {
  auto text = FormatLogKeyTime(cutoff);
  if (text) return text->substr(0, kWholeSecondLength);
  // Outside the years a key can hold: before all of them, or past all of them.
  return cutoff < Time::FromUnixNanos(0) ? std::string() : std::string(kAfterEverySuffix);
}

}  // namespace

Result<std::vector<std::string>> ServerPartsWithLogs(RocksDB* db) {
  std::vector<std::string> parts;
  PrefixIterator it(db, nullptr, std::string(kAllLogsPrefix));
  it.SeekToFirst();
  while (it.Valid()) {
    std::string_view part, suffix;
    std::string key(it.key());
    if (!SplitLogKey(key, part, suffix)) {  // not a record key: step over it alone
      it.Seek(key + '\0');
      continue;
    }
    parts.emplace_back(part);
    it.Seek(std::string(kAllLogsPrefix).append(part).append(";"));  // ';' follows ':'

  }
  if (auto s = it.status(); !s) return Fail(s.error());
  return parts;
}

Result<LogRemoval> RemoveLogs(RocksDB* db, LogSpace& space, const LogRemovalPlan& plan) {
  const std::string before = wholeSecondsBefore(plan.cutoff);
  std::optional<std::string> farAheadFrom;
  if (plan.farAhead) {
    auto text = FormatLogKeyTime(*plan.farAhead);
    farAheadFrom = text ? *text : std::string(kAfterEverySuffix);
  }

  auto lock = space.Lock();
  auto parts = ServerPartsWithLogs(db);
  if (!parts) return Fail("failed to list servers with logs", parts.error());
  LogRemoval removal;
  rocksdb::WriteBatch batch;
  LogBlockEditor editor(db, space);
  for (const std::string& part : *parts) {
    const std::string prefix = LogPrefixOfPart(part);
    int64_t removedHere = 0;
    if (!before.empty()) {
      auto n = editor.RemovedBefore(part, before);
      if (!n) return Fail(n.error());
      if (*n > 0) {
        std::string end = prefix + before;
        batch.DeleteRange(slice(prefix), slice(end));
        removal.ranges.emplace_back(prefix, end);
        removedHere += *n;
      }
    }
    // Single records: those of the cutoff's own second, and those dated far ahead.
    auto removeEach = [&](const std::string& from, bool withinBeforeSecond,
                          auto shouldGo) -> Status {
      PrefixIterator it(db, nullptr, prefix);
      for (it.Seek(from); it.Valid(); it.Next()) {
        std::string_view suffix = it.key().substr(prefix.size());
        if (withinBeforeSecond && !suffix.starts_with(before)) break;
        if (!shouldGo(suffix, it.value())) continue;
        if (auto s = editor.Removed(it.key()); !s) return s;
        batch.Delete(slice(it.key()));
        ++removedHere;
      }
      return it.status();
    };
    if (plan.exact && !before.empty() && before != kAfterEverySuffix) {
      Status s = removeEach(prefix + before, true, [&](std::string_view suffix, std::string_view) {
        auto t = suffixTime(suffix);
        return t && *t < plan.cutoff;
      });
      if (!s) return Fail(s.error());
    }
    if (farAheadFrom) {
      Status s = removeEach(prefix + *farAheadFrom, false,
                            [&](std::string_view, std::string_view value) {
                              auto log = DecodeServerLog(value);
                              return log && log->CreatedAt < plan.cutoff;
                            });
      if (!s) return Fail(s.error());
    }
    if (removedHere > 0) {
      ++removal.servers;
      removal.records += removedHere;
    }
  }
  if (removal.records == 0) {
    editor.Committed();  // nothing to write: what it read stays true
    return removal;
  }
  BatchWrites summaries(batch);
  if (auto s = editor.WriteTo(summaries); !s) return Fail(s.error());
  // The optimistic layer refuses range deletions; the base store takes them. No transaction
  // needs to see them as a conflict: the writers of log records hold the same lock.
  rocksdb::Status s = db->GetBaseDB()->Write(rocksdb::WriteOptions(), &batch);
  if (!s.ok()) return Fail("failed to delete old logs", FromStatus(s));
  editor.Committed();
  return removal;
}

}  // namespace zeve::db
