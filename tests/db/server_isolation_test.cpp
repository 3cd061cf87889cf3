// Server ids that extend one another (a ':' and more, a trailing ':', bytes above 0x7F) through
// every store operation: each read, count, import, clean-up and sweep touches exactly its own
// server's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/internal/keys.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using testing::Joiner;

const std::vector<std::string> kIds = {
    "gmod-abc",        "gmod-abc:2025", "gmod-abc:zz",      "gmod-abc:",
    "gmod-abc:0",      "gmod-abc;x",    "gmod-abc:2025-01-01t00:00:00z",
    "gmod-äbc:é",      "gmod-abcÿ",     ":",
};

class ServerIsolationTest : public testing::StoreTest {
 protected:
  // Server i holds i + 1 old bridge logs, one fresh bridge log and one imported log; i + 1
  // players joined through deltas and one imported player.
  void Fill() {
    std::vector<MigrationLogRow> logRows;
    std::vector<MigrationPlayerRow> playerRows;
    for (size_t i = 0; i < kIds.size(); ++i) {
      const std::string& id = kIds[i];
      for (size_t n = 0; n <= i; ++n) {
        ServerLog log;
        log.Id = "old-" + std::to_string(n);
        log.ServerId = id;
        log.Message = "needle of " + id;
        log.Category = "cat";
        log.LoggedAt = At("2025-01-01T00:00:0" + std::to_string(n % 10) + "Z");
        ASSERT_TRUE(db::testing::InsertServerLog(*db, log));
      }
      ServerLog fresh;
      fresh.Id = "fresh";
      fresh.ServerId = id;
      fresh.Message = "needle of " + id;
      fresh.LoggedAt = At("2026-06-01T00:00:00Z");
      ASSERT_TRUE(db::testing::InsertServerLog(*db, fresh));

      MigrationLogRow row;
      row.Id = "imported";
      row.ServerId = id;
      row.Message = "imported " + id;
      row.LoggedAt = "2026-05-01T00:00:00Z";
      logRows.push_back(row);

      std::vector<BridgePlayerInfo> joined;
      for (size_t n = 0; n <= i; ++n) joined.push_back(Joiner("p" + std::to_string(n)));
      ASSERT_TRUE(db->ApplyPlayersDelta(id, joined, {}, At("2026-06-01T00:00:00Z")));

      MigrationPlayerRow player;
      player.PlayerId = "imported-player-" + std::to_string(i);
      player.ServerId = id;
      player.LastJoinedAt = "2026-01-01T00:00:00Z";
      playerRows.push_back(player);
    }
    ASSERT_TRUE(db->FlushLogs());
    ASSERT_TRUE(db->UpsertMigratedLogs(logRows));
    ASSERT_TRUE(db->UpsertMigratedPlayers(playerRows));
  }

  // What every read says of server i, checked against what it was given.
  void ExpectHolds(size_t i, int64_t logs, int64_t players) {
    const std::string& id = kIds[i];
    SCOPED_TRACE(id);
    EXPECT_EQ(db->CountLogs(id, "", "", "").value_or(-1), logs);
    EXPECT_EQ(db->CountPlayers(id).value_or(-1), players);
    auto rows = db->QueryLogs(id, 1000, 0, "", "", "");
    ASSERT_TRUE(rows);
    EXPECT_EQ(static_cast<int64_t>(rows->size()), logs);
    for (const auto& row : *rows) EXPECT_EQ(row.ServerId, id);
    // A search and a category filter see the same server only.
    auto found = db->QueryLogs(id, 1000, 0, "", "", "NEEDLE OF");
    ASSERT_TRUE(found);
    for (const auto& row : *found) EXPECT_EQ(row.Message, "needle of " + id);
    auto cat = db->CountLogs(id, "cat", "", "");
    ASSERT_TRUE(cat);
    auto playerRows = db->QueryPlayers(id, 1000, 0);
    ASSERT_TRUE(playerRows);
    EXPECT_EQ(static_cast<int64_t>(playerRows->size()), players);
    for (const auto& row : *playerRows) EXPECT_EQ(row.ServerId, id);
  }
};

TEST_F(ServerIsolationTest, EveryReadAndCountSeesOnlyItsOwnServer) {
  Fill();
  for (size_t i = 0; i < kIds.size(); ++i) {
    ExpectHolds(i, static_cast<int64_t>(i) + 3, static_cast<int64_t>(i) + 2);
    EXPECT_EQ(db->CountLogs(kIds[i], "cat", "", "").value_or(-1), static_cast<int64_t>(i) + 1);
  }
  Reopen();
  for (size_t i = 0; i < kIds.size(); ++i) {
    ExpectHolds(i, static_cast<int64_t>(i) + 3, static_cast<int64_t>(i) + 2);
  }
}

TEST_F(ServerIsolationTest, CleanupTakesEachServersOldRecordsOnly) {
  Fill();
  ASSERT_TRUE(db->CleanupOldData("2026-01-01T00:00:00Z"));
  for (size_t i = 0; i < kIds.size(); ++i) ExpectHolds(i, 2, static_cast<int64_t>(i) + 2);
}

TEST_F(ServerIsolationTest, NoKeyPartHoldsAColon) {
  for (const std::string& id : kIds) {
    std::string part = ServerKeyPart(id);
    EXPECT_EQ(part.find(':'), std::string::npos) << id;
    EXPECT_EQ(part == id, id.find(':') == std::string::npos) << id;
  }
  // Distinct ids, distinct parts; ids with the escape bytes themselves stay apart too.
  std::vector<std::string> ids = kIds;
  ids.push_back("\xFF" "gmod-abc\xFE\x01" "2025");
  ids.push_back("gmod-abc\xFE");
  for (size_t a = 0; a < ids.size(); ++a) {
    for (size_t b = a + 1; b < ids.size(); ++b) {
      EXPECT_NE(ServerKeyPart(ids[a]), ServerKeyPart(ids[b])) << a << " " << b;
    }
  }
  // Ids without ':' keep the keys older stores hold.
  EXPECT_EQ(LogPrefix("gmod-abc"), "log:gmod-abc:");
  EXPECT_EQ(ServerPlayerKey("gmod-abc", "p"), "server_player:gmod-abc:p");
}

TEST_F(ServerIsolationTest, AVerbatimIdThatSpellsAnEscapedOneFindsNothing) {
  Fill();
  // Edge readers pass ids verbatim: the escaped spelling of "gmod-abc:2025" is not its name.
  const std::string spelled = ServerKeyPart("gmod-abc:2025");
  EXPECT_EQ(db->CountLogs(spelled, "", "", "").value_or(-1), 0);
  auto rows = db->QueryLogs(spelled, 10, 0, "", "", "");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace zeve::db
