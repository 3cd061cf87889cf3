/*
 * Checks the newest-first log listing and its count: paging, filters, the form of the returned
 * times, damaged records and the handling of the server id. Records go in through Add, which only
 * hands them to the store's log queue; List then flushes that queue before it queries, so a test
 * sees what it added. A test that calls QueryLogs or CountLogs directly has to flush first, either
 * itself or through an earlier List.
 */
#include "db/internal/log_listing.hpp"

#include <gtest/gtest.h>

#include "db/internal/keys.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using Ids = std::vector<std::string>;

class LogListingTest : public testing::StoreTest {
 protected:
  void Add(std::string id, std::string_view at, std::string category = "", std::string module = "",
           std::string message = "") {
    ServerLog log;
    log.Id = std::move(id);
    log.ServerId = "s";
    log.Category = std::move(category);
    log.Module = std::move(module);
    log.Message = std::move(message);
    log.LoggedAt = At(at);
    ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
  }
  // A failed query is reported here and then gives an empty list, so a case that expects no rows
  // still fails when the query does.
  Ids List(int64_t limit, int64_t offset, std::string_view category = "",
           std::string_view module = "", std::string_view query = "",
           std::string_view server = "s") {
    EXPECT_TRUE(db->FlushLogs());
    auto rows = db->QueryLogs(server, limit, offset, category, module, query);
    EXPECT_TRUE(rows) << rows.error().message();
    Ids ids;
    if (rows) {
      for (const auto& r : *rows) ids.push_back(r.Id);
    }
    return ids;
  }
};

TEST_F(LogListingTest, NewestFirstWithPaging) {
  Add("a", "2024-01-01T10:00:01Z");
  Add("c", "2024-01-01T10:00:03Z");
  Add("b", "2024-01-01T12:00:02+02:00");  // 10:00:02 UTC
  // An offset equal to the number of records, as in 5/3, and a limit of 0 both give an empty page,
  // not an error.
  struct Case {
    int64_t limit, offset;
    Ids want;
  } cases[] = {{10, 0, {"c", "b", "a"}}, {2, 1, {"b", "a"}}, {1, 0, {"c"}}, {5, 3, {}}, {0, 0, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(List(c.limit, c.offset), c.want) << c.limit << "/" << c.offset;
  }
}

TEST_F(LogListingTest, RowUsesListingTimeAndLeavesExtraOut) {
  ServerLog log;
  log.Id = "x";
  log.ServerId = "s";
  log.Addon = "ad";
  log.Level = "warn";
  log.ActorExternalId = "steam:1";
  log.ExtraData = "{\"k\":1}";
  // 10:00:01.9 at +01:00 is 09:00:01.9 UTC; the listing cuts the fraction off and does not round
  // up to 09:00:02.
  log.LoggedAt = At("2024-01-01T10:00:01.9+01:00");
  ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
  ASSERT_TRUE(db->FlushLogs());
  auto rows = db->QueryLogs("s", 1, 0, "", "", "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].LoggedAt, "2024-01-01T09:00:01Z");
  EXPECT_EQ((*rows)[0].Addon, "ad");
  EXPECT_EQ((*rows)[0].Level, "warn");
  EXPECT_EQ((*rows)[0].ActorExternalId, "steam:1");
}

TEST_F(LogListingTest, FiltersMatchExactlyOrByLowerCasedSubstring) {
  Add("1", "2024-01-01T10:00:01Z", "admin", "bans", "Player kicked: ERROR in script");
  Add("2", "2024-01-01T10:00:02Z", "Admin", "bans", "all good");
  Add("3", "2024-01-01T10:00:03Z", "chat", "say", "ÄRGER über error");
  // Category and module must match case and all, so "admin" and "Admin" find different records.
  // The query folds case on both sides, beyond ASCII too: "ärger" finds "ÄRGER" and "Über" finds
  // "über".
  struct Case {
    const char *category, *module, *query;
    Ids want;
  } cases[] = {
      {"admin", "", "", {"1"}},       {"Admin", "", "", {"2"}}, {"", "bans", "", {"2", "1"}},
      {"", "", "ERROR", {"3", "1"}},  {"", "", "ärger", {"3"}}, {"admin", "say", "", {}},
      {"chat", "say", "Über", {"3"}}, {"", "", "missing", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(List(10, 0, c.category, c.module, c.query), c.want)
        << c.category << "|" << c.module << "|" << c.query;
    // The limit of 10 exceeds the three records, so the listed rows are all the matches and their
    // number must equal the count.
    EXPECT_EQ(*db->CountLogs("s", c.category, c.module, c.query),
              static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(LogListingTest, FilteredOffsetCountsMatchesSoPagesDoNotOverlap) {
  // 30 records, every third one in category "hit": hits are 2, 5, 8, ... 29.
  for (int i = 0; i < 30; ++i) {
    char at[32];
    // The record number is also its second, so newest first means descending ids.
    std::snprintf(at, sizeof at, "2024-01-01T10:00:%02dZ", i);
    Add(std::to_string(i), at, i % 3 == 2 ? "hit" : "miss");
  }
  EXPECT_EQ(List(3, 0, "hit"), (Ids{"29", "26", "23"}));
  EXPECT_EQ(List(3, 3, "hit"), (Ids{"20", "17", "14"}));
  EXPECT_EQ(List(3, 6, "hit"), (Ids{"11", "8", "5"}));
  // There are ten hits, so offset 9 leaves only the oldest one and offset 10 leaves nothing.
  EXPECT_EQ(List(3, 9, "hit"), (Ids{"2"}));
  EXPECT_EQ(List(3, 10, "hit"), (Ids{}));
  // Without filters the offset still counts every record.
  EXPECT_EQ(List(2, 10), (Ids{"19", "18"}));
}

TEST_F(LogListingTest, UndecodableRecordIsLeftOutOfListingButCounted) {
  Add("a", "2024-01-01T10:00:01Z");
  Add("b", "2024-01-01T10:00:03Z");
  // The real records must be in the store before the broken one is planted between their times, so
  // that the listing has to step over it to reach "a".
  ASSERT_TRUE(db->FlushLogs());
  // Planted as damage would leave it; the counts are built again at the next opening.
  Plant({{"log:s:2024-01-01T10:00:02Z:broken", "{not json"}}, {"_schema"});
  EXPECT_EQ(List(10, 0), (Ids{"b", "a"}));
  EXPECT_EQ(List(10, 0, "", "", "x"), (Ids{}));
  // The kept count counts it; a filtered count still has to read it, and says it cannot.
  EXPECT_EQ(db->CountLogs("s", "", "", "").value_or(-1), 3);
  EXPECT_FALSE(db->CountLogs("s", "", "", "x"));
}

TEST_F(LogListingTest, ServerIdIsTakenVerbatim) {
  // The record belongs to "s"; neither case nor surrounding space is folded here, unlike in the
  // player listing.
  Add("a", "2024-01-01T10:00:01Z");
  EXPECT_EQ(List(10, 0, "", "", "", "S"), (Ids{}));
  EXPECT_EQ(List(10, 0, "", "", "", " s"), (Ids{}));
  EXPECT_EQ(*db->CountLogs("S", "", "", ""), 0);
  EXPECT_EQ(*db->CountLogs("s", "", "", ""), 1);
}

}  // namespace
}  // namespace zeve::db
