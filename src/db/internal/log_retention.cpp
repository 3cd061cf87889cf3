#include "db/internal/log_retention.hpp"

#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "db/internal/keys.hpp"
#include "db/internal/time_forms.hpp"

namespace zeve::db {
namespace {

// Past every time a log key can hold, so a seek there leaves the server's records behind.
constexpr std::string_view kAfterAllTimes = "9999-12-31T23:59:60";
constexpr size_t kWholeSecondLength = 19;  // "YYYY-MM-DDTHH:MM:SS"

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDT" at the start of text.
bool startsWithDate(std::string_view text) {
  if (text.size() < 11) return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!isDigit(text[i])) return false;
  }
  return text[4] == '-' && text[7] == '-' && text[10] == 'T';
}

struct ServerRange {
  std::string serverId;
  std::string firstKey;
};

// Every server with log records, in key order, with its first key.
Result<std::vector<ServerRange>> serversWithLogs(RocksDB* db) {
  std::vector<ServerRange> servers;
  PrefixIterator it(db, nullptr, std::string(kAllLogsPrefix));
  it.SeekToFirst();
  while (it.Valid()) {
    std::string key(it.key());
    auto server = LogKeyServer(key);
    if (!server) {  // not a record key: step over it alone
      it.Seek(key + '\0');
      continue;
    }
    servers.push_back(ServerRange{std::string(*server), key});
    it.Seek(LogPrefix(*server) + std::string(kAfterAllTimes));
  }
  if (auto s = it.status(); !s) return Fail(s.error());
  return servers;
}

// Another server's key range nested in this one's: its id is this one's, ":" and a digit.
bool sharesRange(const ServerRange& server, const std::vector<ServerRange>& all) {
  std::string prefix = LogPrefix(server.serverId);
  return std::any_of(all.begin(), all.end(), [&](const ServerRange& other) {
    std::string otherPrefix = LogPrefix(other.serverId);
    return otherPrefix.size() > prefix.size() && otherPrefix.starts_with(prefix) &&
           isDigit(otherPrefix[prefix.size()]);
  });
}

}  // namespace

std::optional<std::string_view> LogKeyServer(std::string_view key) {
  if (!key.starts_with(kAllLogsPrefix)) return std::nullopt;
  for (size_t colon = key.find(':', kAllLogsPrefix.size()); colon != std::string_view::npos;
       colon = key.find(':', colon + 1)) {
    if (startsWithDate(key.substr(colon + 1))) {
      return key.substr(kAllLogsPrefix.size(), colon - kAllLogsPrefix.size());
    }
  }
  return std::nullopt;
}

Result<std::size_t> DeleteLogsBefore(RocksDB* db, const Time& cutoff, std::atomic<bool>* canceled) {
  auto cutoffText = FormatLogKeyTime(cutoff);
  if (!cutoffText) return Fail("retention cutoff outside the years 0..9999");
  std::string before = cutoffText->substr(0, kWholeSecondLength);

  auto servers = serversWithLogs(db);
  if (!servers) return Fail("failed to list servers with logs", servers.error());

  rocksdb::WriteBatch batch;
  std::vector<std::pair<std::string, std::string>> ranges;
  std::vector<std::string> skipped;
  for (const ServerRange& server : *servers) {
    std::string end = LogPrefix(server.serverId) + before;
    if (server.firstKey >= end) continue;  // nothing old
    if (sharesRange(server, *servers)) {
      skipped.push_back(server.serverId);
      continue;
    }
    batch.DeleteRange(server.firstKey, end);
    ranges.emplace_back(server.firstKey, end);
  }
  if (!ranges.empty()) {
    // The optimistic layer refuses range deletions; the base store takes them. No transaction
    // needs to see them as a conflict: records this old are only ever deleted.
    rocksdb::Status s = db->GetBaseDB()->Write(rocksdb::WriteOptions(), &batch);
    if (!s.ok()) return Fail("failed to delete old logs", FromStatus(s));
    // Give the space back now rather than whenever compaction reaches those files; a failure here
    // leaves the records deleted all the same.
    rocksdb::CompactRangeOptions compact;
    compact.exclusive_manual_compaction = false;
    compact.canceled = canceled;
    for (const auto& [begin, end] : ranges) {
      rocksdb::Slice b(begin), e(end);
      (void)db->CompactRange(compact, &b, &e);
      if (canceled != nullptr && canceled->load()) break;
    }
  }
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& id : skipped) names += (names.empty() ? "" : ", ") + id;
    return Fail("old logs kept for servers whose key range holds another server's: " + names);
  }
  return ranges.size();
}

LogRetention::LogRetention(std::chrono::nanoseconds period, SweepFn sweep)
    : period_(period), sweep_(std::move(sweep)) {
  thread_ = std::thread([this] {
    const auto interval = IntervalFor(period_);
    do {
      sweep_(Time::NowUTC().AddNanos(-period_.count()), &canceled_);
    } while (stop_.SleepFor(interval));
  });
}

LogRetention::~LogRetention() { Stop(); }

void LogRetention::Stop() {
  canceled_.store(true);
  stop_.Stop();
  if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds LogRetention::IntervalFor(std::chrono::nanoseconds period) {
  using namespace std::chrono;
  return std::clamp(duration_cast<milliseconds>(period / 4), milliseconds(seconds(1)),
                    milliseconds(minutes(10)));
}

}  // namespace zeve::db
