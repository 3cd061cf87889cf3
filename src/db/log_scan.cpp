#include "db/log_scan.hpp"

#include "db/internal/keys.hpp"
#include "db/internal/log_listing.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks.hpp"

namespace zeve::db {
namespace {

// Length of "2006-01-02T15:04:05", the whole-second part of a log-key time.
constexpr size_t kSecondText = 19;

// The whole-second text of t in UTC, as log keys begin their time part. Within one second keys
// sort by their fraction digits and the whole second last, so this text sorts before all of them.
std::optional<std::string> secondText(const Time& t) {
  auto text = FormatRFC3339(t.UTC());
  if (!text || text->size() < kSecondText) return std::nullopt;
  text->resize(kSecondText);
  return text;
}

// A key's time part begins with a four-digit year and a dash (a longer server id that shares the
// prefix would begin otherwise).
bool looksLikeTime(std::string_view rest) {
  return rest.size() >= kSecondText && rest[4] == '-' && rest[0] >= '0' && rest[0] <= '9';
}

}  // namespace

Status ScanServerLogs(rocksdb::DB* db, std::string_view serverId, const LogScanFilter& filter,
                      const LogVisitor& visit) {
  const std::string prefix = LogPrefix(serverId);
  LogFilter texts{filter.category, filter.module, filter.query};
  LogMatcher matcher(texts);
  PrefixIterator it(db, nullptr, prefix);  // an iterator reads one consistent view of its own
  std::optional<std::string> from = filter.since ? secondText(*filter.since) : std::nullopt;
  std::optional<std::string> to = filter.until ? secondText(*filter.until) : std::nullopt;
  if (from) {
    it.Seek(prefix + *from);
  } else {
    it.SeekToFirst();
  }
  for (; it.Valid(); it.Next()) {
    std::string_view rest = it.key().substr(prefix.size());
    // Keys after the until second hold later records only.
    if (to && looksLikeTime(rest) && rest.substr(0, kSecondText) > *to) break;
    auto log = DecodeServerLog(it.value());
    if (!log) return Fail("failed to read log " + std::string(it.key()), log.error());
    if (filter.since && log->LoggedAt < *filter.since) continue;
    if (filter.until && log->LoggedAt >= *filter.until) continue;
    if (!matcher.Matches(*log)) continue;
    if (!visit(*log)) return {};
  }
  if (auto s = it.status(); !s) return Fail("failed to scan logs", s.error());
  return {};
}

}  // namespace zeve::db
