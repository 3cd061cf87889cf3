/*
 * Applies join and leave deltas to a store and checks the returned counts against what is then
 * stored under the raw keys. Tests go through Apply when the delta has to succeed and call
 * ApplyPlayersDelta directly when an error is possible. They then read back the player record, the
 * per-server record and the index entries by key. Times are passed in with each delta, so session
 * lengths and index keys come out exact. Most visits open at T1, and a later delta closes or
 * repeats them, so the order of the calls matters.
 */
#include "db/internal/presence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "db/internal/keys.hpp"
#include "db/internal/record_codec.hpp"
#include "store_fixture.hpp"

namespace zeve::db {
namespace {

using testing::At;
using testing::Joiner;

class PresenceTest : public testing::StoreTest {
 protected:
  // A failed delta is reported here and turned into zero counts. The test therefore carries on,
  // and its later checks run against whatever the store holds.
  DeltaCounts Apply(std::string_view server, std::vector<BridgePlayerInfo> joined,
                    std::vector<std::string> left, const Time& now) {
    auto r = db->ApplyPlayersDelta(server, joined, left, now);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(DeltaCounts{});
  }
  // A missing record is reported here, but one that does not decode silently becomes a default
  // ServerPlayer and shows only in the caller's field checks. Pass the ids in trimmed, lower-case
  // form, as the key is built from them directly.
  ServerPlayer StoredServerPlayer(std::string_view server, std::string_view external) {
    auto v = Value(ServerPlayerKey(server, PlayerIdFor(server, external)));
    EXPECT_TRUE(v) << "no per-server record for " << external;
    return v ? DecodeServerPlayer(*v).value_or(ServerPlayer{}) : ServerPlayer{};
  }
  Player StoredPlayer(std::string_view server, std::string_view external) {
    auto v = Value(PlayerKey(PlayerIdFor(server, external)));
    EXPECT_TRUE(v) << "no player record for " << external;
    return v ? DecodePlayer(*v).value_or(Player{}) : Player{};
  }
};

const Time T1 = At("2024-03-01T10:00:00Z");
const Time T2 = At("2024-03-01T11:00:00Z");

TEST_F(PresenceTest, BlankServerIdFailsAndChangesNothing) {
  for (const char* server : {"", "   "}) {
    auto r = db->ApplyPlayersDelta(server, {Joiner("p")}, {"p"}, T1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing serverID");
  }
  EXPECT_TRUE(Entries("player:").empty());
  // Without a colon the prefix covers the index entries under "server_player_idx:" as well as the
  // records.
  EXPECT_TRUE(Entries("server_player").empty());
}

TEST_F(PresenceTest, FirstJoinCreatesRecordsAndOneIndexEntry) {
  // Padding and capitals are deliberate: the reads below find the records under "gmod-1" and
  // "steam:1", so both ids are trimmed and the server id is lower-cased before keys are built.
  DeltaCounts c = Apply("  GMOD-1 ", {Joiner(" steam:1 ")}, {}, T1);
  EXPECT_EQ(c.joined, 1);
  EXPECT_EQ(c.left, 0);
  Player p = StoredPlayer("gmod-1", "steam:1");
  EXPECT_EQ(p.Id, PlayerIdFor("gmod-1", "steam:1"));
  EXPECT_EQ(p.Game, "GMOD");
  EXPECT_EQ(p.ExternalId, "steam:1");
  EXPECT_EQ(p.FirstSeenAt, T1);
  EXPECT_EQ(p.LastSeenAt, T1);
  EXPECT_EQ(p.CreatedAt, T1);
  ServerPlayer sp = StoredServerPlayer("gmod-1", "steam:1");
  EXPECT_EQ(sp.ServerId, "gmod-1");
  EXPECT_EQ(sp.JoinCount, 1);
  EXPECT_EQ(sp.FirstJoinedAt, T1);
  EXPECT_EQ(sp.LastJoinedAt, T1);
  // A zero leave time marks a visit that is still open.
  EXPECT_TRUE(sp.LastLeftAt.IsZero());
  auto index = Entries("server_player_idx:gmod-1:");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].first, ServerPlayerIdxKey("gmod-1", T1, p.Id));
  EXPECT_EQ(index[0].second, "1");
}

// The join time is part of the index key, so a rejoin has to remove the T1 entry as well as add
// the T2 one; otherwise the player would be listed twice.
TEST_F(PresenceTest, RejoinMovesTheIndexEntry) {
  Apply("s", {Joiner("a")}, {}, T1);
  Apply("s", {Joiner("a")}, {}, T2);
  ServerPlayer sp = StoredServerPlayer("s", "a");
  EXPECT_EQ(sp.JoinCount, 2);
  EXPECT_EQ(sp.FirstJoinedAt, T1);
  EXPECT_EQ(sp.LastJoinedAt, T2);
  auto index = Entries("server_player_idx:s:");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].first, ServerPlayerIdxKey("s", T2, PlayerIdFor("s", "a")));
}

TEST_F(PresenceTest, LeaveMeasuresTheVisitInWholeSeconds) {
  struct Case {
    const char* leaveAt;
    int64_t seconds;
  } cases[] = {
      {"2024-03-01T10:01:30.900Z", 90},  // fraction cut off
      {"2024-03-01T09:59:00Z", 0},       // before the join
  };
  for (const auto& c : cases) {
    // Each case gets its own player, so the total equals that single session.
    std::string player = std::string("p-") + c.leaveAt;
    Apply("s", {Joiner(player)}, {}, T1);
    DeltaCounts counts = Apply("s", {}, {player}, At(c.leaveAt));
    EXPECT_EQ(counts.left, 1);
    ServerPlayer sp = StoredServerPlayer("s", player);
    EXPECT_EQ(sp.LastSessionSeconds, c.seconds) << c.leaveAt;
    EXPECT_EQ(sp.TotalPlaySeconds, c.seconds) << c.leaveAt;
    // The leave time is stored as given even when it precedes the join; only the duration is held
    // at 0 instead of becoming -60.
    EXPECT_EQ(sp.LastLeftAt, At(c.leaveAt));
    EXPECT_EQ(sp.LastSeenAt, At(c.leaveAt));
  }
}

// The first leave closes the visit at 60 s. The second still counts as a leave and moves both
// timestamps, but adding 10:05 minus 10:00 again would count the same visit twice.
TEST_F(PresenceTest, RepeatedLeaveAddsNoPlayTime) {
  Apply("s", {Joiner("a")}, {}, T1);
  Apply("s", {}, {"a"}, At("2024-03-01T10:01:00Z"));
  DeltaCounts again = Apply("s", {}, {"a"}, At("2024-03-01T10:05:00Z"));
  EXPECT_EQ(again.left, 1);
  ServerPlayer sp = StoredServerPlayer("s", "a");
  EXPECT_EQ(sp.TotalPlaySeconds, 60);
  EXPECT_EQ(sp.LastSessionSeconds, 60);
  EXPECT_EQ(sp.LastLeftAt, At("2024-03-01T10:05:00Z"));
  EXPECT_EQ(sp.LastSeenAt, At("2024-03-01T10:05:00Z"));

  // The next visit is counted again, on top of the first.
  Apply("s", {Joiner("a")}, {}, T2);
  sp = StoredServerPlayer("s", "a");
  // Joining reopens the visit: the leave time and last session are reset while the total stays, so
  // the 30 s visit brings it to 60 + 30 = 90.
  EXPECT_TRUE(sp.LastLeftAt.IsZero());
  EXPECT_EQ(sp.LastSessionSeconds, 0);
  EXPECT_EQ(sp.TotalPlaySeconds, 60);
  Apply("s", {}, {"a"}, At("2024-03-01T11:00:30Z"));
  EXPECT_EQ(StoredServerPlayer("s", "a").TotalPlaySeconds, 90);
}

TEST_F(PresenceTest, CountersAtTheTopOfTheirRangeStayThere) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Apply("s", {Joiner("a")}, {}, T1);
  ServerPlayer sp = StoredServerPlayer("s", "a");
  sp.JoinCount = kMax;
  sp.TotalPlaySeconds = kMax - 10;  // an import may set either anywhere in its range
  auto encoded = EncodeServerPlayer(sp);
  ASSERT_TRUE(encoded);
  // Only the two counters differ from the stored record, so the visit opened at T1 is still open
  // for the leave below.
  Plant({{ServerPlayerKey("s", sp.PlayerId), *encoded}});

  Apply("s", {}, {"a"}, At("2024-03-01T10:01:00Z"));  // 60 s more
  sp = StoredServerPlayer("s", "a");
  // kMax - 10 + 60 would overflow, so the total stops at kMax while the session keeps its true 60
  // s.
  EXPECT_EQ(sp.TotalPlaySeconds, kMax);
  EXPECT_EQ(sp.LastSessionSeconds, 60);
  Apply("s", {Joiner("a")}, {}, T2);
  EXPECT_EQ(StoredServerPlayer("s", "a").JoinCount, kMax);
}

TEST_F(PresenceTest, LeaveOfUnknownPlayerIsIgnored) {
  DeltaCounts c = Apply("s", {}, {"ghost", "  "}, T1);
  EXPECT_EQ(c.left, 0);
  EXPECT_TRUE(Entries("server_player:").empty());
}

// Joins are applied before leaves, and the blank id is skipped, giving 2 joined and 1 left.
// Everything happens at T1, so the session lasts 0 s and both joins share one index key.
TEST_F(PresenceTest, SameDeltaJoinsTwiceAndJoinThenLeave) {
  DeltaCounts c = Apply("s", {Joiner("a"), Joiner("a"), Joiner(" ")}, {"a"}, T1);
  EXPECT_EQ(c.joined, 2);
  EXPECT_EQ(c.left, 1);
  ServerPlayer sp = StoredServerPlayer("s", "a");
  EXPECT_EQ(sp.JoinCount, 2);
  EXPECT_EQ(sp.LastLeftAt, T1);
  EXPECT_EQ(sp.LastSessionSeconds, 0);
  EXPECT_EQ(Entries("server_player_idx:s:").size(), 1u);
}

TEST_F(PresenceTest, AbsentAndPresentEmptyFactsDiffer) {
  BridgePlayerInfo full = Joiner("a");
  full.Name = " Alice ";
  full.IsVpn = true;
  full.Country = " Germany ";
  full.CountryCode = "DE";
  full.ISP = "Net";
  Apply("s", {full}, {}, T1);
  Player p = StoredPlayer("s", "a");
  EXPECT_EQ(p.LastKnownName, "Alice");
  EXPECT_EQ(p.IsVpn, 1);
  EXPECT_EQ(p.Country, "Germany");

  Apply("s", {Joiner("a")}, {}, T2);  // nothing present: nothing changes
  p = StoredPlayer("s", "a");
  EXPECT_EQ(p.LastKnownName, "Alice");
  EXPECT_EQ(p.IsVpn, 1);
  EXPECT_EQ(p.Country, "Germany");
  EXPECT_EQ(p.CountryCode, "DE");
  EXPECT_EQ(p.ISP, "Net");
  EXPECT_EQ(p.FirstSeenAt, T1);
  EXPECT_EQ(p.LastSeenAt, T2);

  // CountryCode is left unset here, so "DE" must survive while the blank Country and ISP beside it
  // are cleared. IsVpn set to false is a fact too and overwrites the stored 1.
  BridgePlayerInfo blank = Joiner("a");
  blank.Name = "   ";
  blank.IsVpn = false;
  blank.Country = "";
  blank.ISP = "  ";
  Apply("s", {blank}, {}, At("2024-03-01T12:00:00Z"));
  p = StoredPlayer("s", "a");
  EXPECT_EQ(p.LastKnownName, "Alice");  // a blank name keeps the stored one
  EXPECT_EQ(p.IsVpn, 0);
  EXPECT_EQ(p.Country, "");  // a present empty value clears
  EXPECT_EQ(p.ISP, "");
  EXPECT_EQ(p.CountryCode, "DE");
}

TEST_F(PresenceTest, SameExternalIdOnTwoServersIsTwoPlayers) {
  Apply("gmod-1", {Joiner("x")}, {}, T1);
  Apply("fivem-2", {Joiner("x")}, {}, T1);
  Player a = StoredPlayer("gmod-1", "x");
  Player b = StoredPlayer("fivem-2", "x");
  EXPECT_NE(a.Id, b.Id);
  EXPECT_EQ(a.Game, "GMOD");
  EXPECT_EQ(b.Game, "FIVEM");
}

TEST_F(PresenceTest, UnencodableTimeStoresNothingOfTheDelta) {
  Apply("s", {Joiner("a")}, {}, T1);
  auto r = db->ApplyPlayersDelta("s", {Joiner("b")}, {"a"}, At("9999-12-31T23:59:59-05:00"));
  ASSERT_TRUE(r);  // the offset keeps the written year at 9999
  Time beyond = At("9999-12-31T23:59:59Z").AddNanos(10'000'000'000);  // year 10000
  // The delta pairs a new player with a leave; the time that cannot be encoded fails the call, and
  // the join must leave no player record behind.
  auto failed = db->ApplyPlayersDelta("s", {Joiner("c")}, {"a"}, beyond);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(Value(PlayerKey(PlayerIdFor("s", "c"))));
}

// Both threads update one record, so a lost read-modify-write would leave JoinCount below the
// number of joins acknowledged.
TEST_F(PresenceTest, ConcurrentDeltasLoseNoJoin) {
  constexpr int kThreads = 2;
  constexpr int kDeltas = 150;
  std::atomic<int64_t> applied{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run.
    // It gives every delta its own time: thread 1 starts at 150 microseconds, just after thread
    // 0's last at 149.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDeltas; ++i) {
        auto r =
            db->ApplyPlayersDelta("s", {Joiner("hot")}, {}, T1.AddNanos((t * kDeltas + i) * 1000));
        if (r) {
          applied += r->joined;
        } else {
          // A conflict is the one error accepted, and such a delta must not have counted a join.
          EXPECT_TRUE(r.error().Is(errc::kConflict)) << r.error().message();
          ++conflicts;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(StoredServerPlayer("s", "hot").JoinCount, applied.load());
  // Each of the 300 deltas ends as either one join or one conflict.
  EXPECT_EQ(applied.load() + conflicts.load(), kThreads * kDeltas);
}

}  // namespace
}  // namespace zeve::db
