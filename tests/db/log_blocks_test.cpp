// Counts and block summaries against plain scans: after every kind of write, the kept counts
// equal the records and every listing equals what a scan of all records gives, across block
// boundaries, imports into the past and clean-ups that cut a block.
#include "db/internal/log_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "db/internal/keys.hpp"
#include "db/internal/log_listing.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/time_forms.hpp"
#include "store_fixture.hpp"
#include "util/text.hpp"

namespace zeve::db {
namespace {

using testing::At;

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
const char* const kCategories[] = {"chat", "kill", "admin"};

std::string timeOf(int64_t second) {
  Time t = At("2025-01-01T00:00:00Z").AddNanos(second * 1'000'000'000);
  return FormatRFC3339OrEmpty(t);
}

MigrationLogRow row(const std::string& server, const std::string& id, int64_t second,
                    const std::string& message, int n) {
  MigrationLogRow r;
  r.Id = id;
  r.ServerId = server;
  r.Message = message;
  r.Category = kCategories[n % 3];
  r.Module = n % 2 ? "m1" : "m2";
  r.LoggedAt = timeOf(second);
  return r;
}

struct Case {
  std::string category, module, query;
};

class LogBlocksTest : public testing::StoreTest {
 protected:
  // Imports rows [first, first + n) at one record a second from start, in batches.
  void Import(const std::string& server, int first, int n, int64_t start, const char* tag) {
    std::vector<MigrationLogRow> rows;
    for (int i = 0; i < n; ++i) {
      int k = first + i;
      std::string message = std::string("Player ") + kWords[k % 6] + " did " + std::to_string(k);
      if (k % 997 == 0) message += " Unicorn-" + std::to_string(k);
      rows.push_back(row(server, std::string(tag) + std::to_string(k), start + i, message, k));
      if (rows.size() == 2000) {
        ASSERT_TRUE(db->UpsertMigratedLogs(rows));
        rows.clear();
      }
    }
    if (!rows.empty()) {
      ASSERT_TRUE(db->UpsertMigratedLogs(rows));
    }
  }

  // Every record of the server, newest first, as a scan of the store gives them.
  std::vector<ServerLog> Scan(const std::string& server) {
    std::vector<ServerLog> logs;
    auto entries = Entries(LogPrefix(server));
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto log = DecodeServerLog(it->second);
      if (log) logs.push_back(std::move(*log));
    }
    return logs;
  }

  // The listing a plain scan gives: the offset counts every record without filters, matches
  // with them.
  static std::vector<std::string> Reference(const std::vector<ServerLog>& all, const Case& c,
                                            int64_t limit, int64_t offset) {
    LogFilter filter{c.category, c.module, c.query};
    LogMatcher matcher(filter);
    std::vector<std::string> ids;
    int64_t skipped = 0;
    for (const ServerLog& log : all) {
      if (filter.Any() && !matcher.Matches(log)) continue;
      if (skipped++ < offset) continue;
      if (static_cast<int64_t>(ids.size()) >= limit) break;
      ids.push_back(log.Id);
    }
    return ids;
  }

  void ExpectListingsMatchScan(const std::string& server) {
    ASSERT_TRUE(db->FlushLogs());
    const auto all = Scan(server);
    const int64_t total = static_cast<int64_t>(all.size());
    EXPECT_EQ(db->CountLogs(server, "", "", "").value_or(-1), total);
    const std::vector<Case> cases = {
        {"", "", ""},         {"", "", "unicorn"},     {"", "", "UNICORN-1994"},
        {"", "", "zzzqqq"},   {"", "", "ay"},          {"chat", "", ""},
        {"", "m2", ""},       {"kill", "", "unicorn"}, {"admin", "m1", "charlie did"},
        {"nope", "", ""},     {"", "", "r bravo did 1"},
    };
    // Without filters the offsets step over whole blocks, so they sit at block boundaries; with
    // filters they count matches, so a few from the top and past the end are enough.
    const std::vector<int64_t> unfiltered = {0,    1,     4095,      4096,  4097, 8191,
                                             8192, 12345, total - 1, total, total + 5};
    const std::vector<int64_t> filtered = {0, 1, 7, 300, 2500};
    for (const Case& c : cases) {
      const bool any = !c.category.empty() || !c.module.empty() || !c.query.empty();
      for (int64_t offset : any ? filtered : unfiltered) {
        const int64_t limit = 51;
        auto rows = db->QueryLogs(server, limit, offset, c.category, c.module, c.query);
        ASSERT_TRUE(rows) << rows.error().message();
        std::vector<std::string> ids;
        for (const auto& r : *rows) ids.push_back(r.Id);
        EXPECT_EQ(ids, Reference(all, c, limit, offset))
            << "category=" << c.category << " module=" << c.module << " query=" << c.query
            << " offset=" << offset;
      }
      LogFilter filter{c.category, c.module, c.query};
      if (filter.Any()) {
        EXPECT_EQ(db->CountLogs(server, c.category, c.module, c.query).value_or(-1),
                  static_cast<int64_t>(Reference(all, c, total + 1, 0).size()))
            << c.query;
      }
    }
  }
};

TEST_F(LogBlocksTest, ListingsEqualAPlainScanThroughEveryKindOfWrite) {
  // Three blocks and more, written in time order.
  Import("s", 0, 9000, 100000, "a");
  Import("t", 0, 300, 100000, "t");  // another server beside it
  ExpectListingsMatchScan("s");

  // Into the past: before every record, and among the first block's.
  Import("s", 20000, 600, 0, "p");
  Import("s", 30000, 600, 100500, "m");
  ExpectListingsMatchScan("s");

  // Bridge records at the newest end, through the log writer.
  for (int k = 0; k < 5000; ++k) {
    ServerLog log;
    log.Id = "w" + std::to_string(k);
    log.ServerId = "s";
    log.Message = std::string("Writer ") + kWords[k % 6] + (k % 1500 == 0 ? " unicorn" : "");
    log.Category = kCategories[k % 3];
    log.LoggedAt = At(timeOf(200000 + k));
    ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
  }
  ExpectListingsMatchScan("s");

  // Replacing records keeps the counts and adds the new messages to the filters.
  std::vector<MigrationLogRow> replaced;
  for (int k = 0; k < 9000; k += 1000) {
    replaced.push_back(row("s", "a" + std::to_string(k), 100000 + k, "Replaced zebra", k));
  }
  ASSERT_TRUE(db->UpsertMigratedLogs(replaced));
  ExpectListingsMatchScan("s");
  EXPECT_EQ(db->QueryLogs("s", 100, 0, "", "", "zebra")->size(), replaced.size());

  // A clean-up that cuts a block in the middle, and one within a second.
  ASSERT_TRUE(db->CleanupOldData(timeOf(100000 + 5000)));
  ExpectListingsMatchScan("s");
  EXPECT_EQ(db->CountLogs("t", "", "", "").value_or(-1), 0);
  Reopen();
  ExpectListingsMatchScan("s");
}

// The last block's filter is written every kLogFilterLag records, not with every commit; the
// marks it lacks live in memory only, so a reopened store must make them again from the records
// before it writes that filter, or a search would pass over them.
TEST_F(LogBlocksTest, ALaggingFilterKeepsEveryRecordFindableAcrossReopens) {
  auto write = [&](int first, int n, int64_t second, const std::string& token) {
    for (int k = first; k < first + n; ++k) {
      ServerLog log;
      log.Id = "w" + std::to_string(k);
      log.ServerId = "s";
      log.Message = "Writer " + std::string(kWords[k % 6]) + " " + token;
      log.LoggedAt = At(timeOf(second + k));
      ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
    }
    ASSERT_TRUE(db->FlushLogs());
  };
  auto found = [&](const std::string& query) {
    auto rows = db->QueryLogs("s", 5000, 0, "", "", query);
    EXPECT_TRUE(rows);
    return rows ? rows->size() : 0;
  };
  auto filters = [&] { return Entries(LogBloomPrefix("s")); };

  write(0, 300, 200000, "kiwi");
  EXPECT_TRUE(filters().empty());  // a new block's filter waits for more records
  EXPECT_EQ(found("kiwi"), 300u);
  Reopen();
  write(300, kLogFilterLag, 200000, "lime");
  ASSERT_EQ(filters().size(), 1u);
  EXPECT_GT(filters()[0].second.size(), kLogBloomBytes);  // stored with where it may lag
  EXPECT_EQ(found("kiwi"), 300u);
  EXPECT_EQ(found("lime"), static_cast<size_t>(kLogFilterLag));

  write(2000, 10, 200000, "mango");
  Reopen();
  // A record before where the stored filter may lag has it written at once.
  write(-150000, 1, 200000, "nectarine");
  EXPECT_EQ(found("mango"), 10u);
  EXPECT_EQ(found("nectarine"), 1u);
  EXPECT_EQ(found("kiwi"), 300u);

  // Blocks that filled have their filters stored whole.
  write(3000, static_cast<int>(kLogBlockRecords), 200000, "olive");
  auto stored = filters();
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored[0].second.size(), kLogBloomBytes);
  ExpectListingsMatchScan("s");
}

// A second too busy for one block is split between blocks by id, and its records, arriving in
// any order of their ids, land in all of them: their filters lag too, are made again after a
// reopen, and are stored whole once the server's newest second has moved on.
TEST_F(LogBlocksTest, TheBlocksOfABusySecondKeepEveryRecordFindable) {
  std::vector<int> order(static_cast<size_t>(6 * kLogBlockRecords));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  auto write = [&](std::span<const int> ks, int64_t second, const std::string& extra = "") {
    size_t queued = 0;
    for (int k : ks) {
      // The log queue takes 5,000 records: a slow writer (under Wine) must be let catch up.
      if (++queued % 4000 == 0) {
        ASSERT_TRUE(db->FlushLogs());
      }
      ServerLog log;
      char id[16];
      std::snprintf(id, sizeof id, "b%06d", k);
      log.Id = id;
      log.ServerId = "s";
      log.Message = std::string("Player ") + kWords[k % 6] + " did " + std::to_string(k);
      if (k % 997 == 0) log.Message += " Unicorn-" + std::to_string(k);
      log.Message += extra;
      log.Category = kCategories[k % 3];
      log.Module = k % 2 ? "m1" : "m2";
      log.LoggedAt = At(timeOf(second));
      ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
    }
    ASSERT_TRUE(db->FlushLogs());
  };
  // Whether the first block's stored filter may lack records.
  auto firstLags = [&] {
    auto filters = Entries(LogBloomPrefix("s"));
    EXPECT_FALSE(filters.empty());
    return !filters.empty() && filters[0].second.size() > kLogBloomBytes;
  };

  const std::span<const int> all(order);
  write(all.first(order.size() - 3000), 500);
  ASSERT_GE(Entries(LogBlockPrefix("s")).size(), 2u);
  EXPECT_TRUE(firstLags());  // not the last block, and yet it lags
  // A record of an earlier second lands before where that filter may lag.
  write(std::vector<int>{997 * 1000}, 400, " zzzqqq");
  ExpectListingsMatchScan("s");

  Reopen();  // the lagging marks were in memory only
  write(all.last(3000), 500);
  ExpectListingsMatchScan("s");

  // The next second: the blocks before the last have their filters stored whole.
  write(std::vector<int>{static_cast<int>(order.size())}, 501);
  EXPECT_FALSE(firstLags());
  ExpectListingsMatchScan("s");
}

TEST_F(LogBlocksTest, CleanupWithinASecondTakesOnlyWhatLiesBeforeTheCutoff) {
  std::vector<MigrationLogRow> rows = {
      row("s", "before", 0, "m", 0), row("s", "same-second-before", 0, "m", 0),
      row("s", "same-second-after", 0, "m", 0), row("s", "after", 0, "m", 0)};
  rows[0].LoggedAt = "2023-12-31T23:59:59Z";
  rows[1].LoggedAt = "2024-01-01T00:00:00.25Z";
  rows[2].LoggedAt = "2024-01-01T00:00:00.75Z";
  rows[3].LoggedAt = "2024-01-01T00:00:01Z";
  ASSERT_TRUE(db->UpsertMigratedLogs(rows));
  ASSERT_TRUE(db->CleanupOldData("2024-01-01T00:00:00.5Z"));
  auto left = db->QueryLogs("s", 10, 0, "", "", "");
  ASSERT_TRUE(left);
  std::vector<std::string> ids;
  for (const auto& r : *left) ids.push_back(r.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"after", "same-second-after"}));
  EXPECT_EQ(db->CountLogs("s", "", "", "").value_or(-1), 2);
}

TEST_F(LogBlocksTest, PlayerCountsFollowNewRecordsOnly) {
  ASSERT_TRUE(db->ApplyPlayersDelta("s", {testing::Joiner("a"), testing::Joiner("b")}, {},
                                    Time::NowUTC()));
  ASSERT_TRUE(db->ApplyPlayersDelta("s", {testing::Joiner("a")}, {"b"}, Time::NowUTC()));
  MigrationPlayerRow imported;
  imported.PlayerId = "x";
  imported.ServerId = "S ";
  ASSERT_TRUE(db->UpsertMigratedPlayers({imported, imported}));
  ASSERT_TRUE(db->UpsertMigratedPlayers({imported}));
  EXPECT_EQ(db->CountPlayers("s").value_or(-1), 3);
  EXPECT_EQ(static_cast<int64_t>(Entries(ServerPlayerPrefix("s")).size()), 3);
}

TEST(LogMarksTest, AFilterHoldsWhatWasAddedAndRulesOutMost) {
  std::string bloom = EmptyLogBloom();
  AddToLogBloom(bloom, RecordMarks("player joined the game", "chat", "core"));
  EXPECT_TRUE(LogBloomMayHold(bloom, FilterMarks("joined the", "", "")));
  EXPECT_TRUE(LogBloomMayHold(bloom, FilterMarks("", "chat", "core")));
  EXPECT_FALSE(LogBloomMayHold(bloom, FilterMarks("unicorn", "", "")));
  EXPECT_FALSE(LogBloomMayHold(bloom, FilterMarks("", "core", "")));  // a module, not a category
  EXPECT_TRUE(FilterMarks("ab", "", "").empty());  // too short to rule anything out
  // A missing filter rules nothing out, and stays so.
  std::string unknown(kUnknownLogBloom);
  AddToLogBloom(unknown, RecordMarks("x", "", ""));
  EXPECT_TRUE(LogBloomMayHold(unknown, FilterMarks("unicorn", "", "")));
}

// A record's marks are those of its message lower-cased as a query is, whether the message is
// ASCII (lowered on the fly) or not, so a search in any case finds it.
TEST(LogMarksTest, ARecordLeavesTheMarksOfItsLowerCasedMessage) {
  for (std::string_view message :
       {"Player JOINED the Game", "@Zz[`aA{", "ÄRGER über ÖL im Tank", "AB", "", "Mixed ÉCOLE x"}) {
    SCOPED_TRACE(message);
    std::vector<LogMark> record = RecordMarks(message, "Chat", "Core");
    std::sort(record.begin(), record.end());
    record.erase(std::unique(record.begin(), record.end()), record.end());
    EXPECT_EQ(record, FilterMarks(text::ToLower(message), "Chat", "Core"));
  }
}

}  // namespace
}  // namespace zeve::db
