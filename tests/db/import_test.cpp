/*
 * Imports rows and JSON samples into a store through the database's own calls, then reads the raw
 * entries back to see which keys and fields they became. The fixture decodes stored player
 * records, while log and sample tests compare keys or stored text directly, so trimming,
 * lower-casing and defaults show in exactly the form they were written. The last test imports logs
 * and then deletes some by a cutoff time, which ties the import's time parsing to the clean-up's.
 */
#include "db/internal/import.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;

class MigrationTest : public testing::StoreTest {
 protected:
  // A missing record fails the test but does not end it, and an empty record comes back so that
  // the caller's field checks can still run. A record that does not decode also comes back empty,
  // so it shows up in those field checks.
  ServerPlayer StoredServerPlayer(std::string_view server, std::string_view pid) {
    auto v = Value(ServerPlayerKey(server, pid));
    EXPECT_TRUE(v);
    return v ? DecodeServerPlayer(*v).value_or(ServerPlayer{}) : ServerPlayer{};
  }
  Player StoredPlayer(std::string_view pid) {
    auto v = Value(PlayerKey(pid));
    EXPECT_TRUE(v);
    return v ? DecodePlayer(*v).value_or(Player{}) : Player{};
  }
};

// The ids go in as given, blanks and capitals included, because cleaning them up is the import's
// job and is what the tests look at.
MigrationPlayerRow playerRow(std::string pid, std::string server) {
  MigrationPlayerRow row;
  row.PlayerId = std::move(pid);
  row.ServerId = std::move(server);
  return row;
}

// A row whose server or player id is blank after trimming is passed over without failing the call.
// Of the four rows p1 and p3 remain, and p1 counts under "gmod-1" because " GMOD-1 " is trimmed
// and lower-cased.
TEST_F(MigrationTest, PlayerRowsWithoutIdsAreSkipped) {
  std::vector<MigrationPlayerRow> rows = {playerRow("p1", " GMOD-1 "), playerRow("p2", "  "),
                                          playerRow(" ", "gmod-1"), playerRow("p3", "gmod-1")};
  ASSERT_TRUE(db->UpsertMigratedPlayers(rows));
  EXPECT_EQ(*db->CountPlayers("gmod-1"), 2);
  EXPECT_EQ(Entries("player:").size(), 2u);
}

TEST_F(MigrationTest, PlayerRowFieldsAndTimeDefaults) {
  // The import reads the clock itself, so the default time can only be bracketed between two
  // readings, not compared with a fixed value.
  Time before = Time::Now();
  MigrationPlayerRow bare = playerRow(" p1 ", "s");
  bare.LastKnownName = " Spaced ";
  bare.UserId = " u ";
  bare.JoinCount = 7;
  bare.TotalPlaySeconds = 300;
  bare.LastSessionSeconds = 30;
  bare.FirstSeenAt = "2024-01-01 10:00:00Z";  // a blank instead of T: no time
  // With no last join or last seen time given, both fall back to the first join.
  MigrationPlayerRow onlyFirstJoin = playerRow("p2", "s");
  onlyFirstJoin.FirstJoinedAt = "2023-05-05T05:05:05Z";
  onlyFirstJoin.LastLeftAt = "2023-05-05T06:00:00Z";
  ASSERT_TRUE(db->UpsertMigratedPlayers({bare, onlyFirstJoin}));
  Time after = Time::Now();

  Player p = StoredPlayer("p1");
  EXPECT_EQ(p.LastKnownName, " Spaced ");  // kept as given
  EXPECT_EQ(p.UserId, "u");
  ServerPlayer sp = StoredServerPlayer("s", "p1");
  EXPECT_GE(p.FirstSeenAt, before);
  EXPECT_LE(p.FirstSeenAt, after);
  for (const Time& t : {p.LastSeenAt, sp.FirstJoinedAt, sp.LastJoinedAt, sp.LastSeenAt, p.CreatedAt,
                        sp.UpdatedAt}) {
    EXPECT_EQ(t, p.FirstSeenAt);  // all the one import time
  }
  EXPECT_TRUE(sp.LastLeftAt.IsZero());
  EXPECT_EQ(sp.JoinCount, 7);
  EXPECT_EQ(sp.LastSessionSeconds, 30);
  EXPECT_EQ(sp.TotalPlaySeconds, 300);

  ServerPlayer second = StoredServerPlayer("s", "p2");
  EXPECT_EQ(second.LastJoinedAt, At("2023-05-05T05:05:05Z"));
  EXPECT_EQ(second.LastSeenAt, At("2023-05-05T05:05:05Z"));
  EXPECT_EQ(second.LastLeftAt, At("2023-05-05T06:00:00Z"));
  // The session length is taken from the row and not worked out: 05:05:05 to 06:00:00 would be
  // 3295 seconds, yet 0 is stored.
  EXPECT_EQ(second.LastSessionSeconds, 0);
  // The index entry is keyed by the last join after the fallback, not by the field the row left
  // out.
  EXPECT_TRUE(Value(ServerPlayerIdxKey("s", At("2023-05-05T05:05:05Z"), "p2")));
}

// The last join time is part of the index key, so importing a later one adds a second key and
// leaves the first behind. The listing must still give the player once, with the newer values.
TEST_F(MigrationTest, ReimportLeavesAStaleEntryTheListingSkips) {
  MigrationPlayerRow row = playerRow("p1", "s");
  row.LastJoinedAt = "2024-01-01T00:00:01Z";
  ASSERT_TRUE(db->UpsertMigratedPlayers({row}));
  row.LastJoinedAt = "2024-01-01T00:00:02Z";
  row.JoinCount = 2;
  ASSERT_TRUE(db->UpsertMigratedPlayers({row}));
  EXPECT_EQ(Entries("server_player_idx:s:").size(), 2u);
  auto rows = db->QueryPlayers("s", 10, 0);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].LastJoinedAt, "2024-01-01T00:00:02Z");
  EXPECT_EQ((*rows)[0].JoinCount, 2);
}

// Id, server and category are trimmed, and the server is lower-cased too, but the level keeps its
// blanks. A row without an id is passed over while the call succeeds.
TEST_F(MigrationTest, LogRowsStoredDirectlyWithNullsAsEmpty) {
  MigrationLogRow row;
  row.Id = " l1 ";
  row.ServerId = " S1 ";
  row.Category = " admin ";
  row.Message = std::nullopt;
  row.Level = " INFO ";
  row.Extra = "{\"a\":1}";
  row.Meta = "dropped";
  row.LoggedAt = "2024-02-02T02:02:02.5Z";
  MigrationLogRow noId;
  noId.ServerId = "s1";
  ASSERT_TRUE(db->UpsertMigratedLogs({row, noId}));
  auto stored = Entries("log:");
  ASSERT_EQ(stored.size(), 1u);  // readable at once, without the log writer
  EXPECT_EQ(stored[0].first, "log:s1:2024-02-02T02:02:02.5Z:l1");
  ServerLog log = *DecodeServerLog(stored[0].second);
  EXPECT_EQ(log.Message, "");
  EXPECT_EQ(log.Category, "admin");
  EXPECT_EQ(log.Level, " INFO ");
  EXPECT_EQ(log.ExtraData, "{\"a\":1}");
  EXPECT_EQ(stored[0].second.find("dropped"), std::string::npos);
}

// A missing id and a null one both read "<nil>". Large whole numbers take exponent form without
// losing digits, so 1234567 becomes 1.234567e+06, while 42 stays plain.
TEST(SampleId, RenderedAsText) {
  struct Case {
    const char* json;
    const char* id;
  } cases[] = {
      {R"({"id":42,"v":1})", "42"},   {R"({"id":"abc"})", "abc"},
      {R"({"v":1})", "<nil>"},        {R"({"id":null})", "<nil>"},
      {R"({"id":1000000})", "1e+06"}, {R"({"id":1234567})", "1.234567e+06"},
      {R"({"id":0.5})", "0.5"},       {R"({"id":0.00001})", "1e-05"},
      {R"({"id":true})", "true"},     {R"({"id":-3})", "-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleIdText(boost::json::parse(c.json).as_object()), c.id) << c.json;
  }
}

TEST_F(MigrationTest, SamplesStoredCompactWithSortedKeys) {
  ASSERT_TRUE(
      db->InsertUptimeSample(boost::json::parse(R"({"z":1,"id":42, "a":"<"})").as_object()));
  ASSERT_TRUE(db->InsertUptimeSample(boost::json::parse(R"({"id":"abc"})").as_object()));
  ASSERT_TRUE(db->InsertPlayerCountSample(boost::json::parse(R"({"n":3})").as_object()));
  EXPECT_EQ(Value("uptime_sample:42"), R"({"a":"\u003c","id":42,"z":1})");
  EXPECT_TRUE(Value("uptime_sample:abc"));
  EXPECT_EQ(Value("player_count_sample:<nil>"), R"({"n":3})");
}

TEST_F(MigrationTest, CleanupDeletesOnlyLogsStrictlyBeforeTheCutoff) {
  // This player dates from 2020, well before the cutoff, to show that the clean-up spares player
  // records however old they are.
  ASSERT_TRUE(db->ApplyPlayersDelta("s", {testing::Joiner("p")}, {}, At("2020-01-01T00:00:00Z")));
  MigrationLogRow older, exact, otherServer;
  older.Id = "old";
  older.ServerId = "s";
  older.LoggedAt = "2023-12-31T23:59:59Z";
  exact.Id = "exact";
  exact.ServerId = "s";
  exact.LoggedAt = "2024-01-01T00:00:00Z";
  otherServer.Id = "old2";
  otherServer.ServerId = "t";
  otherServer.LoggedAt = "2024-01-01T00:59:59+01:00";  // 23:59:59 UTC the day before
  ASSERT_TRUE(db->UpsertMigratedLogs({older, exact, otherServer}));

  // A cutoff without a zone names no definite instant, so it is refused before anything is
  // deleted.
  auto noZone = db->CleanupOldData("2024-01-01T00:00:00");
  ASSERT_FALSE(noZone);
  EXPECT_EQ(Entries("log:").size(), 3u);

  ASSERT_TRUE(db->CleanupOldData("2024-01-01T00:00:00Z"));
  auto left = Entries("log:");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "log:s:2024-01-01T00:00:00Z:exact");
  EXPECT_EQ(*db->CountPlayers("s"), 1);
  EXPECT_EQ(Entries("_collection:").size(), 5u);
}

}  // namespace
}  // namespace zeve::db
