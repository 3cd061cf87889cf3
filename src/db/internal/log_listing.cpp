#include "db/internal/log_listing.hpp"

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"
#include "db/internal/time_forms.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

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

}  // namespace

LogMatcher::LogMatcher(const LogFilter& filter)
    : filter_(filter), loweredQuery_(text::ToLower(filter.query)) {}

bool LogMatcher::Matches(const ServerLog& log) const {
  if (!filter_.category.empty() && log.Category != filter_.category) return false;
  if (!filter_.module.empty() && log.Module != filter_.module) return false;
  if (!filter_.query.empty() &&
      text::ToLower(log.Message).find(loweredQuery_) == std::string::npos) {
    return false;
  }
  return true;
}

Result<std::vector<LogRow>> QueryLogs(rocksdb::OptimisticTransactionDB* db,
                                      std::string_view serverId, int64_t limit, int64_t offset,
                                      const LogFilter& filter) {
  std::vector<LogRow> rows;
  if (limit <= 0) return rows;
  const bool filtered = filter.Any();
  LogMatcher matcher(filter);
  SnapshotReader reader(db);
  auto it = reader.Scan(LogPrefix(serverId));
  int64_t skipped = 0;
  for (it->SeekToLast(); it->Valid(); it->Prev()) {
    // Unfiltered, the offset passes records over without reading them.
    if (!filtered && skipped < offset) {
      ++skipped;
      continue;
    }
    if (static_cast<int64_t>(rows.size()) >= limit) break;
    auto log = DecodeServerLog(it->value());
    if (!log) continue;
    if (filtered) {
      if (!matcher.Matches(*log)) continue;
      if (skipped < offset) {
        ++skipped;
        continue;
      }
    }
    rows.push_back(makeRow(std::move(*log)));
  }
  if (auto s = it->status(); !s) return Fail("failed to list logs", s.error());
  return rows;
}

Result<int64_t> CountLogs(rocksdb::OptimisticTransactionDB* db, std::string_view serverId,
                          const LogFilter& filter) {
  LogMatcher matcher(filter);
  SnapshotReader reader(db);
  auto it = reader.Scan(LogPrefix(serverId));
  int64_t count = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    auto log = DecodeServerLog(it->value());
    if (!log) return Fail(log.error());
    if (matcher.Matches(*log)) ++count;
  }
  if (auto s = it->status(); !s) return Fail("failed to count logs", s.error());
  return count;
}

}  // namespace zeve::db
