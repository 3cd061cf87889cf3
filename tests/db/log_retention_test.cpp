#include "db/internal/log_retention.hpp"

#include <gtest/gtest.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <thread>

#include "db/internal/keys.hpp"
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
    auto db = NewDatabase(StorePath(), "");
    ASSERT_TRUE(db) << db.error().message();
    for (const auto& [server, id, at] : logs) {
      ServerLog log;
      log.Id = id;
      log.ServerId = server;
      log.Message = "m";
      log.LoggedAt = at;
      ASSERT_TRUE((*db)->InsertServerLogTyped(log));
    }
    ASSERT_TRUE((*db)->FlushLogs());
    ASSERT_TRUE((*db)->ApplyPlayersDelta("a", {testing::Joiner("p1")}, {}, Time::NowUTC()));
    ASSERT_TRUE((*db)->Close());
  }

  // Runs one sweep on the raw store.
  Result<std::size_t> Sweep(const Time& cutoff) {
    rocksdb::OptimisticTransactionDB* raw = nullptr;
    rocksdb::Status s = rocksdb::OptimisticTransactionDB::Open(StoreOptions(), StorePath(), &raw);
    EXPECT_TRUE(s.ok()) << s.ToString();
    std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
    return DeleteLogsBefore(db.get(), cutoff);
  }

  testing::TempDir dir;
};

TEST(LogKeyServerTest, FindsTheServerBeforeTheTime) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"log:gmod-1:2024-01-01T00:00:00Z:id", "gmod-1"},
      {"log:a:b:2024-01-01T00:00:00.5Z:x:y", "a:b"},
      {"log::2024-01-01T00:00:00Z:id", ""},
      {"log:a:20240101:x", std::nullopt},
      {"player:x", std::nullopt},
  };
  for (const auto& [key, want] : cases) {
    auto got = LogKeyServer(key);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << key;
  }
}

TEST_F(LogRetentionTest, RemovesWholeSecondsBeforeTheCutoffPerServerOnly) {
  Store({{"a", "old", At("2023-12-31T23:59:59.900Z")},
         {"a", "early", At("2023-06-01T00:00:00Z")},
         {"a", "edge", At("2024-01-01T00:00:00Z")},
         {"a", "edge-fraction", At("2024-01-01T00:00:00.250Z")},
         {"a", "new", At("2024-02-01T00:00:00Z")},
         {"b", "old", At("2023-01-01T00:00:00Z")},
         {"c", "new", At("2024-03-01T00:00:00Z")},
         {"a:x", "old", At("2023-01-01T00:00:00Z")}});
  auto removed = Sweep(At("2024-01-01T00:00:00.500Z"));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 3u);  // a, a:x and b had old records
  EXPECT_EQ(keysOf(RawEntries(StorePath(), "log:")),
            (std::vector<std::string>{
                "log:a:2024-01-01T00:00:00.25Z:edge-fraction", "log:a:2024-01-01T00:00:00Z:edge",
                "log:a:2024-02-01T00:00:00Z:new", "log:c:2024-03-01T00:00:00Z:new"}));
  EXPECT_EQ(RawEntries(StorePath(), "player:").size(), 1u);
  EXPECT_EQ(RawEntries(StorePath(), "server_player:a:").size(), 1u);
}

TEST_F(LogRetentionTest, ServerNestedInAnotherOnesRangeIsLeftAlone) {
  // The keys of "s:1x" lie inside the key range of "s" before the cutoff: one range would take
  // both, so "s" keeps its old records; "s:1x" and "t" lose theirs.
  Store({{"s", "old", At("2023-01-01T00:00:00Z")},
         {"s:1x", "old", At("2023-01-01T00:00:00Z")},
         {"t", "old", At("2023-01-01T00:00:00Z")}});
  auto removed = Sweep(At("2024-01-01T00:00:00Z"));
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().message().find(": s"), std::string::npos) << removed.error().message();
  EXPECT_EQ(keysOf(RawEntries(StorePath(), "log:")),
            (std::vector<std::string>{"log:s:2023-01-01T00:00:00Z:old"}));
}

TEST_F(LogRetentionTest, StoreOpenedWithRetentionRemovesOldLogsInTheBackground) {
  Time now = Time::NowUTC();
  Store({{"a", "old-1", now.AddNanos(-std::chrono::nanoseconds(50h).count())},
         {"a", "old-2", now.AddNanos(-std::chrono::nanoseconds(26h).count())},
         {"a", "new", now.AddNanos(-std::chrono::nanoseconds(1h).count())},
         {"b", "old", now.AddNanos(-std::chrono::nanoseconds(30h).count())}});

  OpenOptions options;
  options.logRetention = 24h;
  auto db = NewDatabase(StorePath(), "", options);
  ASSERT_TRUE(db) << db.error().message();
  // The first sweep runs at once on the retention thread; wait for its result, not a time.
  for (int i = 0; i < 3000; ++i) {
    auto a = (*db)->CountLogs("a", "", "", "");
    auto b = (*db)->CountLogs("b", "", "", "");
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
  fresh.ServerId = "b";
  fresh.LoggedAt = Time::NowUTC();
  ASSERT_TRUE((*db)->InsertServerLogTyped(fresh));
  ASSERT_TRUE((*db)->FlushLogs());
  EXPECT_EQ((*db)->CountLogs("b", "", "", "").value_or(-1), 1);
  ASSERT_TRUE((*db)->Close());
}

TEST(LogRetentionIntervalTest, AQuarterOfThePeriodWithinBounds) {
  EXPECT_EQ(LogRetention::IntervalFor(2s), 1s);
  EXPECT_EQ(LogRetention::IntervalFor(20s), 5s);
  EXPECT_EQ(LogRetention::IntervalFor(720h), 10min);
}

}  // namespace
}  // namespace zeve::db
