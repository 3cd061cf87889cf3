// Opening a store written by the previous version: keys as it wrote them (server ids verbatim,
// ':' included), no counts, no block summaries, no schema mark.
#include "db/internal/store_upgrade.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "db/internal/keys.hpp"
#include "db/internal/log_marks.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/time_forms.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using testing::KeyValues;

// The previous version's keys: the server id exactly as it stands.
std::string oldLogKey(const ServerLog& log) {
  return "log:" + log.ServerId + ":" + *FormatLogKeyTime(log.LoggedAt) + ":" + log.Id;
}

class StoreUpgradeTest : public testing::StoreTest {
 protected:
  void SetUp() override {}  // the store is planted first

  static MigrationLogRow Row(const std::string& server, const std::string& id,
                             const std::string& message) {
    MigrationLogRow r;
    r.Id = id;
    r.ServerId = server;
    r.Message = message;
    r.LoggedAt = "2026-01-01T00:00:00Z";
    return r;
  }

  void PlantOldLog(KeyValues& kv, const std::string& server, const std::string& id,
                   std::string_view at, const std::string& message) {
    ServerLog log;
    log.Id = id;
    log.ServerId = server;
    log.Message = message;
    log.LoggedAt = At(at);
    log.CreatedAt = At(at);
    kv.emplace_back(oldLogKey(log), *EncodeServerLog(log));
  }

  void PlantOldPlayer(KeyValues& kv, const std::string& server, const std::string& externalId,
                      std::string_view joined) {
    ServerPlayer sp;
    sp.ServerId = server;
    sp.PlayerId = PlayerIdFor(server, externalId);
    sp.JoinCount = 1;
    sp.FirstJoinedAt = sp.LastJoinedAt = sp.LastSeenAt = At(joined);
    Player p;
    p.Id = sp.PlayerId;
    p.ExternalId = externalId;
    kv.emplace_back("player:" + p.Id, *EncodePlayer(p));
    kv.emplace_back("server_player:" + server + ":" + sp.PlayerId, *EncodeServerPlayer(sp));
    char number[32];
    std::snprintf(number, sizeof number, "%020lld",
                  static_cast<long long>(IndexNumber(sp.LastJoinedAt)));
    kv.emplace_back("server_player_idx:" + server + ":" + number + ":" + sp.PlayerId, "1");
  }
};

TEST_F(StoreUpgradeTest, OldKeysMoveAndCountsAreBuiltOnce) {
  KeyValues kv;
  PlantOldLog(kv, "gmod-abc", "a1", "2025-01-01T00:00:00Z", "first of abc");
  PlantOldLog(kv, "gmod-abc", "a2", "2026-01-01T00:00:00Z", "second of abc");
  PlantOldLog(kv, "gmod-abc:2025", "n1", "2026-02-01T00:00:00Z", "nested one");
  PlantOldLog(kv, "gmod-abc:2025", "n2", "2026-02-02T00:00:00Z", "nested two");
  PlantOldLog(kv, "gmod-abc:", "t1", "2026-02-03T00:00:00Z", "trailing");
  kv.emplace_back("log:gmod-abc:2025-06-01T00:00:00Z:broken", "{not json");
  PlantOldPlayer(kv, "gmod-abc", "p1", "2026-01-01T00:00:00Z");
  PlantOldPlayer(kv, "gmod-abc:2025", "p1", "2026-01-02T00:00:00Z");
  PlantOldPlayer(kv, "gmod-abc:2025", "p2", "2026-01-03T00:00:00Z");
  kv.emplace_back("_collection:players", "1");
  testing::RawWrite(StorePath(), kv);

  Open();
  // Counts as the records stand: the unreadable one counts, and nothing of another server.
  EXPECT_EQ(db->CountLogs("gmod-abc", "", "", "").value_or(-1), 3);
  EXPECT_EQ(db->CountLogs("gmod-abc:2025", "", "", "").value_or(-1), 2);
  EXPECT_EQ(db->CountLogs("gmod-abc:", "", "", "").value_or(-1), 1);
  EXPECT_EQ(db->CountPlayers("gmod-abc").value_or(-1), 1);
  EXPECT_EQ(db->CountPlayers("gmod-abc:2025").value_or(-1), 2);
  // The nested server's records and players are its own again, its index readable.
  auto nested = db->QueryLogs("gmod-abc:2025", 10, 0, "", "", "");
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ((*nested)[0].Id, "n2");
  auto found = db->QueryLogs("gmod-abc", 10, 0, "", "", "of abc");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  auto players = db->QueryPlayers("gmod-abc:2025", 10, 0);
  ASSERT_TRUE(players);
  ASSERT_EQ(players->size(), 2u);
  EXPECT_EQ((*players)[0].ExternalId, "p2");
  auto own = db->QueryPlayers("gmod-abc", 10, 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), 1u);
  // Keys of ids without ':' are as they were; the old keys of the others are gone.
  EXPECT_TRUE(Value("log:gmod-abc:2025-01-01T00:00:00Z:a1"));
  EXPECT_FALSE(Value("log:gmod-abc:2025:2026-02-01T00:00:00Z:n1"));
  EXPECT_TRUE(Entries("server_player_idx:gmod-abc:2025:").empty());
  EXPECT_EQ(Value(kSchemaKey), std::string(kSchemaVersion));

  // A second opening changes nothing (a record planted now is not counted: no rebuild ran).
  Plant({{"log:gmod-abc:2027-01-01T00:00:00Z:planted", "{}"}});
  EXPECT_EQ(db->CountLogs("gmod-abc", "", "", "").value_or(-1), 3);
}

TEST_F(StoreUpgradeTest, AnUpgradeCutShortIsDoneAgainFromScratch) {
  KeyValues kv;
  PlantOldLog(kv, "s:1", "x", "2026-01-01T00:00:00Z", "m");
  PlantOldLog(kv, "s", "y", "2026-01-01T00:00:00Z", "m");
  testing::RawWrite(StorePath(), kv);
  Open();
  ASSERT_TRUE(db->Close());
  db.reset();
  // As if cut short after moving records: the mark is missing and a count is wrong.
  testing::RawWrite(StorePath(), {{LogCountKey("s"), std::string(8, '\x07')}}, {"_schema"});
  Open();
  EXPECT_EQ(db->CountLogs("s", "", "", "").value_or(-1), 1);
  EXPECT_EQ(db->CountLogs("s:1", "", "", "").value_or(-1), 1);
}

// A store of schema 2 holds its records under the present keys, with filters whose marks were
// hashed another way: the upgrade makes every server's summaries again, ids with ':' included.
TEST_F(StoreUpgradeTest, FiltersOfAnEarlierFormAreMadeAgain) {
  Open();
  ASSERT_TRUE(db->UpsertMigratedLogs({Row("s", "a", "alpha kiwi"), Row("s", "b", "bravo lime"),
                                      Row("s:1", "c", "charlie kiwi")}));
  ASSERT_TRUE(db->Close());
  db.reset();
  // Whole filters that hold none of the present marks, as an earlier hash leaves them.
  KeyValues earlier;
  for (auto& [key, value] : Entries(kLogBlockRoot)) {
    earlier.emplace_back(std::string(kLogBloomRoot) + key.substr(kLogBlockRoot.size()),
                         std::string(kLogBloomBytes, '\0'));
  }
  ASSERT_EQ(earlier.size(), 2u);
  earlier.emplace_back(std::string(kSchemaKey), "2");
  testing::RawWrite(StorePath(), earlier);

  Open();
  EXPECT_EQ(Value(kSchemaKey), std::string(kSchemaVersion));
  for (auto [server, query, expected] : {std::tuple{"s", "kiwi", 1}, {"s", "lime", 1},
                                         {"s:1", "kiwi", 1}, {"s", "plum", 0}}) {
    auto rows = db->QueryLogs(server, 10, 0, "", "", query);
    ASSERT_TRUE(rows);
    EXPECT_EQ(static_cast<int>(rows->size()), expected) << server << " " << query;
  }
  EXPECT_EQ(db->CountLogs("s", "", "", "").value_or(-1), 2);
  EXPECT_EQ(db->CountLogs("s:1", "", "", "").value_or(-1), 1);
}

}  // namespace
}  // namespace zeve::db
