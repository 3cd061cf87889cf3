/*
 * Checks the player listing and the join-time index behind it. A delta writes the player record,
 * the server's record of that player and an index entry; the listing walks the entries newest
 * first and looks up both records. A server whose index is absent is answered by a full scan, and
 * a background rebuild then creates the entries. Planted and deleted raw records bring about the
 * damaged states. The last tests drive the rebuild function and the rebuilder that starts it
 * without the facade.
 */
#include "db/internal/player_listing.hpp"

#include <gtest/gtest.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <atomic>
#include <chrono>

#include "db/internal/index_rebuilder.hpp"
#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "db/internal/rocks_logger.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using testing::Joiner;
using testing::KeyValues;

// Records of one player on one server as a delta would leave them, without an index entry.
KeyValues plantedPlayer(const std::string& server, const std::string& external,
                        const Time& joinedAt) {
  // The id follows from the server and the external id, so a test can compute it again to name the
  // same keys later.
  std::string pid = PlayerIdFor(server, external);
  Player p;
  p.Id = pid;
  p.ExternalId = external;
  p.FirstSeenAt = p.LastSeenAt = joinedAt;
  ServerPlayer sp;
  sp.ServerId = server;
  sp.PlayerId = pid;
  sp.JoinCount = 1;
  sp.FirstJoinedAt = sp.LastJoinedAt = sp.LastSeenAt = joinedAt;
  return {{PlayerKey(pid), *EncodePlayer(p)},
          {ServerPlayerKey(server, pid), *EncodeServerPlayer(sp)}};
}

std::vector<std::string> externals(const std::vector<PlayerRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ExternalId);
  return out;
}

class PlayerListingTest : public testing::StoreTest {
 protected:
  // A failed query is reported and then gives an empty list, so a case expecting no rows cannot
  // pass because of an error.
  std::vector<std::string> List(std::string_view server, int64_t limit, int64_t offset) {
    auto rows = db->QueryPlayers(server, limit, offset);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? externals(*rows) : std::vector<std::string>{};
  }
  // The joins arrive as t2, t1, t3, so neither the order of arrival nor its reverse gives the
  // expected t3, t2, t1.
  void JoinThree() {
    ASSERT_TRUE(db->ApplyPlayersDelta("s", {Joiner("t2")}, {}, At("2024-01-01T00:00:02Z")));
    ASSERT_TRUE(db->ApplyPlayersDelta("s", {Joiner("t1")}, {}, At("2024-01-01T00:00:01Z")));
    ASSERT_TRUE(db->ApplyPlayersDelta("s", {Joiner("t3")}, {}, At("2024-01-01T00:00:03Z")));
  }
};

using Names = std::vector<std::string>;

TEST_F(PlayerListingTest, MostRecentJoinFirstWithPaging) {
  JoinThree();
  // A negative offset counts as 0, and a limit of 0 or below gives no rows. The INT64_MAX cases
  // guard against adding limit and offset, which would overflow.
  struct Case {
    int64_t limit, offset;
    Names want;
  } cases[] = {
      {10, 0, {"t3", "t2", "t1"}},
      {2, 1, {"t2", "t1"}},
      {2, 0, {"t3", "t2"}},
      {1, -5, {"t3"}},
      {0, 0, {}},
      {-1, 0, {}},
      {5, 3, {}},
      {INT64_MAX, 1, {"t2", "t1"}},
      {INT64_MAX, INT64_MAX, {}},
  };
  for (const auto& c : cases) {
    // The listing trims and lower-cases the server id, so " S " finds the players of "s".
    EXPECT_EQ(List(" S ", c.limit, c.offset), c.want) << c.limit << "/" << c.offset;
  }
  EXPECT_TRUE(List("other", 10, 0).empty());
}

TEST_F(PlayerListingTest, RowCarriesBothRecordsInListingTimes) {
  BridgePlayerInfo info = Joiner("a");
  info.Name = "Alice";
  info.Country = "NL";
  // This is 09:00:00.7 UTC, listed as 09:00:00. The leave at 09:01:40 comes 99.3 seconds later,
  // which is stored as 99 whole seconds.
  ASSERT_TRUE(db->ApplyPlayersDelta("gmod-1", {info}, {}, At("2024-01-01T10:00:00.7+01:00")));
  ASSERT_TRUE(db->ApplyPlayersDelta("gmod-1", {}, {"a"}, At("2024-01-01T09:01:40Z")));
  auto rows = db->QueryPlayers("gmod-1", 1, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const PlayerRow& r = (*rows)[0];
  EXPECT_EQ(r.PlayerId, PlayerIdFor("gmod-1", "a"));
  EXPECT_EQ(r.Game, "GMOD");
  EXPECT_EQ(r.LastKnownName, "Alice");
  EXPECT_EQ(r.Country, "NL");
  EXPECT_EQ(r.ServerId, "gmod-1");
  EXPECT_EQ(r.JoinCount, 1);
  EXPECT_EQ(r.FirstSeenAt, "2024-01-01T09:00:00Z");
  EXPECT_EQ(r.LastJoinedAt, "2024-01-01T09:00:00Z");
  EXPECT_EQ(r.ServerLastSeenAt, "2024-01-01T09:01:40Z");
  EXPECT_EQ(r.LastLeftAt, "2024-01-01T09:01:40Z");
  EXPECT_EQ(r.LastSessionSeconds, 99);
  EXPECT_EQ(r.TotalPlaySeconds, 99);
}

TEST_F(PlayerListingTest, StaleAndForeignEntriesAreSkippedAndNotCounted) {
  JoinThree();
  std::string t1 = PlayerIdFor("s", "t1");
  // The real join of t1 is at second 1, so an entry for second 9 disagrees with its record and
  // would otherwise put t1 first and list it twice.
  Plant({
      // A stale entry for t1, newer than every real one (as a racing rebuild could leave).
      {ServerPlayerIdxKey("s", At("2024-01-01T00:00:09Z"), t1), "1"},
      // Entries pointing to nothing, to another server's record, or not parsing at all.
      {ServerPlayerIdxKey("s", At("2024-01-01T00:00:08Z"), "missing"), "1"},
      {"server_player_idx:s:notanumber:" + t1, "1"},
  });
  EXPECT_EQ(List("s", 10, 0), (Names{"t3", "t2", "t1"}));
  // Only t3 is skipped. If the offset also counted the stale entry at second 9, that entry would
  // use it up and the page would start at t3.
  EXPECT_EQ(List("s", 2, 1), (Names{"t2", "t1"}));
}

TEST_F(PlayerListingTest, MissingPlayerRecordOnIndexPathFillsFromFollowingEntries) {
  JoinThree();
  // Removes only the player record; the index entry and the server's record of t2 stay, so the
  // listing meets t2, finds no player and moves on to t1.
  Plant({}, {PlayerKey(PlayerIdFor("s", "t2"))});
  EXPECT_EQ(List("s", 2, 0), (Names{"t3", "t1"}));
}

TEST_F(PlayerListingTest, DeepPagesAcrossManyEntriesMatchAnEntryByEntryWalk) {
  // 700 players joined at second i; every 7th has a stale newer entry as well, every 50th has
  // lost its player record.
  constexpr int kPlayers = 700;
  const Time base = At("2024-01-01T00:00:00Z");
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_TRUE(db->ApplyPlayersDelta("s", {Joiner("p" + std::to_string(i))}, {},
                                      base.AddNanos(int64_t{i} * 1'000'000'000)));
  }
  KeyValues stale;
  std::vector<std::string> lost;
  for (int i = 0; i < kPlayers; ++i) {
    std::string pid = PlayerIdFor("s", "p" + std::to_string(i));
    if (i % 7 == 0) {
      // The stale entry lies 500 ns after the real one, so in the walk it comes directly before it
      // and must neither give a row nor use up the offset.
      stale.push_back(
          {ServerPlayerIdxKey("s", base.AddNanos(int64_t{i} * 1'000'000'000 + 500), pid), "1"});
    }
    if (i % 50 == 0) lost.push_back(PlayerKey(pid));
  }
  Plant(stale, lost);
  // The walk the listing must equal: valid entries newest first; the offset counts every valid
  // entry, a lost player gives no row past the offset.
  auto expected = [&](int64_t limit, int64_t offset) {
    Names out;
    for (int i = kPlayers - 1, seen = 0; i >= 0 && static_cast<int64_t>(out.size()) < limit; --i) {
      // The offset is applied before the check for a lost player, so lost players use it up as
      // well. For 17/683 the walk skips p699 to p17 and then yields p16 to p1, 16 rows, as p0 is
      // lost. For 50/0 the lost p650 is made up for by p649.
      if (seen++ < offset) continue;
      if (i % 50 != 0) out.push_back("p" + std::to_string(i));
    }
    return out;
  };
  for (auto [limit, offset] : {std::pair<int64_t, int64_t>{50, 0},
                               {50, 300},
                               {200, 250},
                               {17, 683},
                               {10, 699},
                               {300, 0}}) {
    EXPECT_EQ(List("s", limit, offset), expected(limit, offset)) << limit << "/" << offset;
  }
}

TEST_F(PlayerListingTest, ServerWithoutIndexIsScannedThenRebuilt) {
  KeyValues puts;
  for (int i = 1; i <= 5; ++i) {
    auto kv = plantedPlayer("s", "p" + std::to_string(i),
                            At("2024-01-01T00:00:0" + std::to_string(i) + "Z"));
    puts.insert(puts.end(), kv.begin(), kv.end());
  }
  // The deleted key is also among the puts, so the expected lists need Plant to apply its
  // deletions after its puts.
  Plant(puts, {PlayerKey(PlayerIdFor("s", "p4"))});
  // Fallback: full scan and sort; the player without its record leaves the page one row short.
  EXPECT_EQ(List("s", 3, 0), (Names{"p5", "p3"}));
  // The listing above set off the rebuild in the background. Without this wait the next listing
  // might still take the scan and return two rows.
  db->WaitForIndexRebuilds();
  // p4 gets an entry too, because the server's record of it is still there; only its player record
  // is gone.
  EXPECT_EQ(Entries("server_player_idx:s:").size(), 5u);
  // Index path now: the page is filled from the following entries.
  EXPECT_EQ(List("s", 3, 0), (Names{"p5", "p3", "p2"}));
  // Offset 1 skips p5, and p4 gives no row, so three names remain.
  EXPECT_EQ(List("s", 10, 1), (Names{"p3", "p2", "p1"}));
}

// Counting does not fold the id as the listing does, so "S" and " s" count 0 players, without an
// error.
TEST_F(PlayerListingTest, CountUsesTheServerIdVerbatim) {
  JoinThree();
  auto lower = db->CountPlayers("s");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, 3);
  EXPECT_EQ(*db->CountPlayers("S"), 0);
  EXPECT_EQ(*db->CountPlayers(" s"), 0);
}

// Opens RocksDB without the facade, so no background rebuild can write entries before the test
// calls RebuildPlayersIndex itself.
class RawStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.info_log = NewStderrRocksLogger();
    rocksdb::OptimisticTransactionDB* raw = nullptr;
    ASSERT_TRUE(rocksdb::OptimisticTransactionDB::Open(options, dir.path(), &raw).ok());
    db.reset(raw);
  }
  testing::TempDir dir;
  // Declared after dir and so destroyed before it: the store is closed while its directory still
  // exists.
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db;
};

TEST_F(RawStoreTest, RebuildWritesChunksOf1500) {
  rocksdb::WriteBatch batch;
  for (int i = 0; i < 3200; ++i) {
    for (auto& [k, v] :
         plantedPlayer("s", "p" + std::to_string(i), At("2024-01-01T00:00:00Z").AddNanos(i))) {
      ASSERT_TRUE(batch.Put(k, v).ok());
    }
  }
  ASSERT_TRUE(db->Write(rocksdb::WriteOptions(), &batch).ok());
  util::StopSignal stop;
  auto stats = RebuildPlayersIndex(db.get(), " S ", stop);
  ASSERT_TRUE(stats) << stats.error().message();
  // 3200 entries make two full chunks and a rest of 200. The id " S " is folded, so the entries
  // are found under "s" below.
  EXPECT_EQ(stats->chunks, (std::vector<size_t>{1500, 1500, 200}));

  size_t entries = 0;
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
  // Keys are sorted, so the walk can end at the first key without the prefix.
  for (it->Seek("server_player_idx:s:");
       it->Valid() && it->key().starts_with("server_player_idx:s:"); it->Next()) {
    auto parts = ParseServerPlayerIdxKey(it->key().ToStringView());
    ASSERT_TRUE(parts);
    EXPECT_GE(parts->number, At("2024-01-01T00:00:00Z").UnixNanos());
    ++entries;
  }
  EXPECT_EQ(entries, 3200u);

  util::StopSignal stopped;
  // A stop signalled beforehand ends the rebuild before its first chunk, yet the call still
  // returns a result and not an error.
  stopped.Stop();
  EXPECT_TRUE(RebuildPlayersIndex(db.get(), "s", stopped)->chunks.empty());
  // An id that is blank after trimming is refused.
  EXPECT_EQ(RebuildPlayersIndex(db.get(), "  ", stop).error().message(), "missing serverID");
}

TEST(IndexRebuilder, AtMostOnePerServerAndStoppedOnClose) {
  // The counters are atomic because the rebuilds run on other threads than the test.
  std::atomic<int> runs{0};
  std::atomic<int> stopped{0};
  IndexRebuilder rebuilder([&](const std::string&, const util::StopSignal& stop) {
    ++runs;
    // Runs until told to stop, as a long rebuild does between its chunks.
    while (stop.SleepFor(std::chrono::hours(1))) {
    }
    // Reached only once SleepFor has returned false, so this counts the runs that ended because of
    // the stop.
    ++stopped;
  });
  EXPECT_TRUE(rebuilder.Ensure(" A "));
  // " A " folds to "a", whose rebuild is still running, so a second one is refused; "b" may run
  // beside it, and a blank id starts nothing.
  EXPECT_FALSE(rebuilder.Ensure("a"));
  EXPECT_TRUE(rebuilder.Ensure("b"));
  EXPECT_FALSE(rebuilder.Ensure("  "));
  // Returns only after both callbacks have ended, so the counters are final when they are read.
  // From then on new rebuilds are refused.
  rebuilder.StopAndWait();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_FALSE(rebuilder.Ensure("c"));
}

TEST(IndexRebuilder, AFinishedRebuildCanStartAgain) {
  std::atomic<int> runs{0};
  IndexRebuilder rebuilder([&](const std::string&, const util::StopSignal&) { ++runs; });
  EXPECT_TRUE(rebuilder.Ensure("a"));
  // Needed before the second Ensure, which would return false if the first run were still going
  // on.
  rebuilder.Wait();
  EXPECT_TRUE(rebuilder.Ensure("a"));
  rebuilder.Wait();
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace zeve::db
