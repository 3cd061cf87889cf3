// The status page's per-server table stays bounded whatever ids callers make up, and a server
// that keeps reporting stays listed through a flood of new ids.
#include "metrics/server_activity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zeve::metrics {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;  // a minute boundary

TEST(ServerActivity, CountsPerMinuteAndReportedPlayers) {
  ServerActivity table;
  table.Heartbeat("gmod-a", 7, kStart);
  table.LogAccepted("gmod-a", kStart + 1);
  table.LogAccepted("gmod-a", kStart + 61);
  table.DeltaApplied("gmod-a", 2, 1, kStart + 62);
  auto listing = table.SeenSince(kStart - 3600, kStart + 62);
  ASSERT_EQ(listing.servers.size(), 1u);
  const auto& s = listing.servers[0];
  EXPECT_EQ(s.id, "gmod-a");
  EXPECT_EQ(s.players, 7);
  EXPECT_TRUE(s.playersReported);
  EXPECT_TRUE(s.established);  // heard from again a minute after the first time
  ASSERT_EQ(s.logsPerMinute.size(), ServerActivity::kMinutes);
  EXPECT_EQ(s.logsPerMinute[58], 1u);
  EXPECT_EQ(s.logsPerMinute[59], 1u);
  EXPECT_EQ(s.deltasPerMinute[59], 1u);
  // An hour later, minutes that passed count zero.
  table.LogAccepted("gmod-a", kStart + 3000);
  listing = table.SeenSince(kStart, kStart + 3000);
  EXPECT_EQ(listing.servers[0].logsPerMinute[59], 1u);
  EXPECT_EQ(listing.servers[0].logsPerMinute[58], 0u);
}

TEST(ServerActivity, LongIdsAreKeptBoundedAndShownCut) {
  ServerActivity table;
  const std::string longA = std::string(64 << 10, 'a');
  const std::string longB = longA + "b";  // same first 64 KiB: still another server
  table.LogAccepted(longA, kStart);
  table.LogAccepted(longB, kStart);
  table.LogAccepted(longA, kStart + 1);
  auto listing = table.SeenSince(kStart - 1, kStart + 1);
  ASSERT_EQ(listing.servers.size(), 2u);
  EXPECT_EQ(table.Tracked(), 2u);
  for (const auto& s : listing.servers) {
    EXPECT_EQ(s.id, std::string(ServerActivity::kDisplayIdBytes, 'a') + "\u2026");
  }
  EXPECT_EQ(listing.servers[0].logsPerMinute.back() + listing.servers[1].logsPerMinute.back(), 3u);
  // A cut never splits a character.
  EXPECT_EQ(DisplayId("\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9\u2026");
  EXPECT_EQ(DisplayId("short", 64), "short");
}

// 100,000 ids that each speak once, while a real server heartbeats every 30 seconds: the table
// never holds more than its two tiers, and the real server is listed first throughout.
TEST(ServerActivity, FloodOfNewIdsNeitherGrowsTheTableNorHidesASteadyServer) {
  ServerActivity table;
  const std::string pad(1000, 'x');
  std::int64_t now = kStart;
  for (int i = 0; i < 100'000; ++i) {
    if (i % 1000 == 0) {
      table.Heartbeat("gmod-steady", 12, now);
      now += 30;
    }
    table.Heartbeat("flood-" + std::to_string(i) + pad, 0, now);
    ASSERT_LE(table.Tracked(), ServerActivity::kMaxNew + ServerActivity::kMaxEstablished);
  }
  table.Heartbeat("gmod-steady", 12, now);
  auto listing = table.SeenSince(now - 3600, now);
  ASSERT_FALSE(listing.servers.empty());
  EXPECT_EQ(listing.servers[0].id, "gmod-steady");
  EXPECT_TRUE(listing.servers[0].established);
  EXPECT_EQ(listing.servers.size(), ServerActivity::kMaxListed);
  EXPECT_EQ(listing.servers.size() + listing.notListed, table.Tracked());
  for (const auto& s : listing.servers) {
    EXPECT_LE(s.id.size(), ServerActivity::kDisplayIdBytes + 3) << s.id;
  }
}

TEST(ServerActivity, ServersUnseenForAnHourAreLetGo) {
  ServerActivity table;
  table.Heartbeat("gmod-old", 1, kStart);
  table.Heartbeat("gmod-old", 1, kStart + 60);
  table.Heartbeat("gmod-new", 1, kStart + 60 + 3600);
  EXPECT_EQ(table.Tracked(), 2u);  // exactly an hour unseen: kept
  table.Heartbeat("gmod-new", 1, kStart + 60 + 3601);
  EXPECT_EQ(table.Tracked(), 1u);
  auto listing = table.SeenSince(0, kStart + 60 + 3601);
  ASSERT_EQ(listing.servers.size(), 1u);
  EXPECT_EQ(listing.servers[0].id, "gmod-new");
}

// Established servers beyond their tier's room: the least recently seen one goes.
TEST(ServerActivity, FullEstablishedTierDropsTheLeastRecentlySeen) {
  ServerActivity table;
  const std::size_t n = ServerActivity::kMaxEstablished + 1;
  const std::size_t batch = ServerActivity::kMaxNew;
  std::int64_t now = kStart;
  for (std::size_t first = 0; first < n; first += batch, now += 120) {
    const std::size_t last = std::min(n, first + batch);
    for (std::size_t i = first; i < last; ++i) table.Heartbeat("s" + std::to_string(i), 1, now);
    for (std::size_t i = first; i < last; ++i) {
      table.Heartbeat("s" + std::to_string(i), 1, now + 60);
    }
  }
  EXPECT_EQ(table.Tracked(), ServerActivity::kMaxEstablished);
  EXPECT_FALSE(table.Tracks("s0"));
  EXPECT_TRUE(table.Tracks("s1"));
  EXPECT_TRUE(table.Tracks("s" + std::to_string(n - 1)));
}

}  // namespace
}  // namespace zeve::metrics
