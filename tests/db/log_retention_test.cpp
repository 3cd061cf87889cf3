/*
 * Checks the removal of old log records, first as single sweeps over a closed store and then as
 * the background work of an open one. Store writes records through the facade and closes it; Sweep
 * opens the same directory raw, runs DeleteLogsBefore once and closes again. That order matters,
 * because RocksDB lets only one read-write handle hold a store. The results are read back as raw
 * keys or through a newly opened facade.
 */
#include "db/internal/log_retention.hpp"

#include <gtest/gtest.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <thread>

#include "db/internal/keys.hpp"
#include "db/internal/log_blocks.hpp"
#include "db/internal/open_options.hpp"
#include "db/internal/store_options.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::RawEntries;

std::vector<std::string> keysOf(const testing::KeyValues& entries) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : entries) keys.push_back(k);
  return keys;
}

class LogRetentionTest : public ::testing::Test {
 protected:
  std::string StorePath() const { return dir.path() + "/store"; }

  // Stores the records through the facade (log writer, real keys and values), then closes.
  void Store(const std::vector<std::tuple<std::string, std::string, Time>>& logs) {
    auto db = NewDatabase(StorePath());
    ASSERT_TRUE(db) << db.error().message();
    for (const auto& [server, id, at] : logs) {
      ServerLog log;
      log.Id = id;
      log.ServerId = server;
      log.Message = "m";
      log.LoggedAt = at;
      // Stamped with the present whatever LoggedAt says; the far-ahead test relies on its records
      // having been received just now.
      log.CreatedAt = Time::NowUTC();
      ASSERT_TRUE(db::testing::InsertServerLog(**db, log));
    }
    ASSERT_TRUE((*db)->FlushLogs());
    // Gives server "a" a player as well, so a test can show that a sweep leaves records other than
    // logs alone.
    ASSERT_TRUE((*db)->ApplyPlayersDelta("a", {testing::Joiner("p1")}, {}, Time::NowUTC()));
    ASSERT_TRUE((*db)->Close());
  }

  // Runs one sweep on the raw store; records dated after farAhead age by their receipt.
  Result<std::size_t> Sweep(const Time& cutoff, const Time& farAhead = At("9999-01-01T00:00:00Z")) {
    // The default farAhead lies in the year 9999, later than every date in these tests, so records
    // age by their own time unless a test passes a nearer bound.
    rocksdb::OptimisticTransactionDB* raw = nullptr;
    rocksdb::Status s = rocksdb::OptimisticTransactionDB::Open(StoreOptions(), StorePath(), &raw);
    EXPECT_TRUE(s.ok()) << s.ToString();
    // Owns the raw handle and closes the store on return, which frees the directory for the next
    // open.
    std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
    LogSpace space;
    return DeleteLogsBefore(db.get(), space, cutoff, farAhead);
  }

  testing::TempDir dir;
};

TEST_F(LogRetentionTest, RemovesWholeSecondsBeforeTheCutoffPerServerOnly) {
  Store({{"a", "old", At("2023-12-31T23:59:59.900Z")},
         {"a", "early", At("2023-06-01T00:00:00Z")},
         {"a", "edge", At("2024-01-01T00:00:00Z")},
         {"a", "edge-fraction", At("2024-01-01T00:00:00.250Z")},
         {"a", "new", At("2024-02-01T00:00:00Z")},
         {"b", "old", At("2023-01-01T00:00:00Z")},
         {"c", "new", At("2024-03-01T00:00:00Z")},
         {"a:x", "old", At("2023-01-01T00:00:00Z")}});
  // The cutoff's fraction does not count: "edge-fraction" at .250 is earlier than .500 but shares
  // the cutoff's second, so it stays, while "old" at 23:59:59.900 goes.
  auto removed = Sweep(At("2024-01-01T00:00:00.500Z"));
  ASSERT_TRUE(removed) << removed.error().message();
  // The result counts servers, not records: four records go, but the two of "a" count once.
  EXPECT_EQ(*removed, 3u);  // a, a:x and b had old records
  // Keys come in byte order, and '.' sorts before 'Z', so the fraction .25 precedes the whole
  // second it belongs to.
  EXPECT_EQ(keysOf(RawEntries(StorePath(), "log:")),
            (std::vector<std::string>{
                "log:a:2024-01-01T00:00:00.25Z:edge-fraction", "log:a:2024-01-01T00:00:00Z:edge",
                "log:a:2024-02-01T00:00:00Z:new", "log:c:2024-03-01T00:00:00Z:new"}));
  EXPECT_EQ(RawEntries(StorePath(), "player:").size(), 1u);
  EXPECT_EQ(RawEntries(StorePath(), "server_player:a:").size(), 1u);
}

// The key "log:s:1x:2023-..." also starts with "log:s:" and sorts before "log:s:2024-...", so
// deleting a plain key range for "s" would take records of "s:1x" too. The ids "s:2025" and "s:"
// put their keys after that cutoff instead.
TEST_F(LogRetentionTest, ServersWhoseIdsExtendAnotherOnesAreSweptApart) {
  // Each server loses exactly its own old records, whatever the others' ids hold.
  Store({{"s", "old", At("2023-01-01T00:00:00Z")},
         {"s", "new", At("2024-06-01T00:00:00Z")},
         {"s:1x", "old", At("2023-01-01T00:00:00Z")},
         {"s:2025", "fresh", At("2024-06-01T00:00:00Z")},
         {"s:", "fresh", At("2024-06-01T00:00:00Z")},
         {"t", "old", At("2023-01-01T00:00:00Z")}});
  auto removed = Sweep(At("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 3u);  // s, s:1x and t
  auto db = NewDatabase(StorePath());
  ASSERT_TRUE(db);
  for (auto [server, want] : std::vector<std::pair<std::string, int64_t>>{
           {"s", 1}, {"s:1x", 0}, {"s:2025", 1}, {"s:", 1}, {"t", 0}}) {
    // The count and the listing are checked separately, so a count that was not lowered along with
    // the removed records would show.
    EXPECT_EQ((*db)->CountLogs(server, "", "", "").value_or(-1), want) << server;
    auto rows = (*db)->QueryLogs(server, 10, 0, "", "", "");
    ASSERT_TRUE(rows);
    EXPECT_EQ(static_cast<int64_t>(rows->size()), want) << server;
    for (const auto& row : *rows) EXPECT_EQ(row.ServerId, server);
  }
  ASSERT_TRUE((*db)->Close());
}

TEST_F(LogRetentionTest, RecordDatedFarAheadAgesByItsReceipt) {
  // Both were received now; one claims a time centuries ahead, one a time a few hours ahead.
  Time now = Time::NowUTC();
  // In the first sweep the far record passes the bound of now+24h and ages by its receipt, which
  // is later than the cutoff of now-1h. In the second the cutoff is now+1h, so that receipt is
  // old, while the near record at now+5h is still newer.
  Store({{"a", "centuries", At("2999-01-01T00:00:00Z")},
         {"a", "hours", now.AddNanos(std::chrono::nanoseconds(5h).count())}});
  // A sweep whose cutoff lies before their receipt keeps both.
  auto kept = Sweep(now.AddNanos(-std::chrono::nanoseconds(1h).count()),
                    now.AddNanos(std::chrono::nanoseconds(24h).count()));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, 0u);
  // Once the receipt lies before the cutoff, the far one goes; the near one waits for its time.
  auto removed = Sweep(now.AddNanos(std::chrono::nanoseconds(1h).count()),
                       now.AddNanos(std::chrono::nanoseconds(26h).count()));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 1u);
  std::vector<std::string> left;
  // The id is what follows the last colon of the key; this works because these ids hold no colon
  // themselves.
  for (const auto& [k, v] : RawEntries(StorePath(), "log:a:")) left.push_back(k.substr(k.rfind(':') + 1));
  EXPECT_EQ(left, (std::vector<std::string>{"hours"}));
}

TEST_F(LogRetentionTest, StoreOpenedWithRetentionRemovesOldLogsInTheBackground) {
  Time now = Time::NowUTC();
  // With 24 hours of retention the records aged 50, 26 and 30 hours must go; the nearest is two
  // hours past the limit, so a slow test run changes nothing.
  Store({{"a", "old-1", now.AddNanos(-std::chrono::nanoseconds(50h).count())},
         {"a", "old-2", now.AddNanos(-std::chrono::nanoseconds(26h).count())},
         {"a", "new", now.AddNanos(-std::chrono::nanoseconds(1h).count())},
         {"b", "old", now.AddNanos(-std::chrono::nanoseconds(30h).count())}});

  OpenOptions options;
  options.logRetention = 24h;
  auto db = OpenDatabase(StorePath(), options);
  ASSERT_TRUE(db) << db.error().message();
  // The first sweep runs at once on the retention thread; wait for its result, not a time.
  for (int i = 0; i < 3000; ++i) {
    auto a = (*db)->CountLogs("a", "", "", "");
    auto b = (*db)->CountLogs("b", "", "", "");
    // Both results are checked before they are dereferenced. The loop gives up after about 30
    // seconds, and the expectations below then report the counts.
    ASSERT_TRUE(a && b);
    if (*a == 1 && *b == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ((*db)->CountLogs("a", "", "", "").value_or(-1), 1);
  EXPECT_EQ((*db)->CountLogs("b", "", "", "").value_or(-1), 0);
  auto rows = (*db)->QueryLogs("a", 10, 0, "", "", "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Id, "new");

  // New entries keep arriving and stay.
  ServerLog fresh;
  fresh.Id = "fresh";
  // Server "b" has just lost its only record, so this also shows that its count rises again from
  // zero.
  fresh.ServerId = "b";
  fresh.LoggedAt = Time::NowUTC();
  ASSERT_TRUE(db::testing::InsertServerLog(**db, fresh));
  ASSERT_TRUE((*db)->FlushLogs());
  EXPECT_EQ((*db)->CountLogs("b", "", "", "").value_or(-1), 1);
  ASSERT_TRUE((*db)->Close());
}

// A quarter of 2s is 500ms, raised to the lower bound of 1s; a quarter of 20s is 5s, within
// bounds; a quarter of 720h is 180h, cut to 10min.
TEST(LogRetentionIntervalTest, AQuarterOfThePeriodWithinBounds) {
  EXPECT_EQ(LogRetention::IntervalFor(2s), 1s);
  EXPECT_EQ(LogRetention::IntervalFor(20s), 5s);
  EXPECT_EQ(LogRetention::IntervalFor(720h), 10min);
}

}  // namespace
}  // namespace zeve::db
