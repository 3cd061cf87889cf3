// The players, logs and stats routes: reply shapes, parameter rules and fallbacks, paging.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdio>

#include "edge_test_support.hpp"

namespace zeve::edge_api::testing {
namespace {

namespace bj = boost::json;

// Pads to at least two digits, so 7 gives "07". The width is only a minimum: 100 would give "100"
// and spoil a timestamp, so callers pass quotients and remainders that stay below 60.
std::string twoDigits(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", i);
  return buf;
}

// n players on the server; player i joined at 2024-01-01 plus i minutes, so the listing shows
// p<n-1> first. Ids are "p000", "p001", ...
void seedPlayers(db::Database& db, const std::string& server, int n,
                 const std::string& game = "RUST") {
  std::vector<db::MigrationPlayerRow> rows;
  for (int i = 0; i < n; ++i) {
    db::MigrationPlayerRow r;
    char id[16];
    // Three digits keep text order equal to numeric order up to p999.
    std::snprintf(id, sizeof id, "p%03d", i);
    r.PlayerId = id;
    r.ServerId = server;
    r.ExternalId = std::string("ext-") + id;
    r.Game = game;
    r.LastKnownName = std::string("name-") + id;
    // Player i's minute is split into hour and minute: i = 119 gives 01:59. The hour stays valid
    // for up to 1440 players.
    r.LastJoinedAt = "2024-01-01T" + twoDigits(i / 60) + ":" + twoDigits(i % 60) + ":00Z";
    rows.push_back(r);
  }
  // A fatal assertion in a helper leaves only the helper. The calling test goes on, and then also
  // fails on the data it misses.
  ASSERT_TRUE(db.UpsertMigratedPlayers(rows));
}

// n logs on the server, log i at 10:00 plus i seconds, ids "l000"...; category "cat<i%2>".
void seedLogs(db::Database& db, const std::string& server, int n) {
  std::vector<db::MigrationLogRow> rows;
  for (int i = 0; i < n; ++i) {
    db::MigrationLogRow r;
    char id[16];
    std::snprintf(id, sizeof id, "l%03d", i);
    r.Id = id;
    r.ServerId = server;
    // Even logs get cat0 and odd ones cat1, so ten logs hold five of cat1, the newest being l009.
    r.Category = "cat" + std::to_string(i % 2);
    r.Module = "mod";
    r.Message = std::string("message ") + id;
    // Here i / 60 fills the minutes: log 59 is at 10:00:59 and log 60 at 10:01:00. Distinct times
    // give the newest-first listing one possible order.
    r.LoggedAt = "2024-01-01T10:" + twoDigits(i / 60) + ":" + twoDigits(i % 60) + "Z";
    rows.push_back(r);
  }
  ASSERT_TRUE(db.UpsertMigratedLogs(rows));
}

// A reply that is valid JSON but not an object fails the expectation and yields an empty object,
// so a later at() throws in the test instead of reading a wrong value. Text that is not JSON makes
// parse throw here.
bj::object parseObject(const Reply& r) {
  bj::value v = bj::parse(r.body);
  EXPECT_TRUE(v.is_object()) << r.body;
  return v.is_object() ? v.get_object() : bj::object();
}

// Keeps the order of the reply, which the paging test compares position by position.
std::vector<std::string> idsOf(const bj::array& items, std::string_view key) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.emplace_back(item.at(key).as_string());
  return ids;
}

TEST(ReadRoutes, RefuseOtherMethodsAndMissingServerId) {
  EdgeNode node;
  for (std::string_view route : {"/v1/players", "/v1/logs", "/v1/stats"}) {
    for (std::string_view method : {"POST", "PUT", "DELETE"}) {
      // A valid server_id is sent, so the method is the only reason left for a refusal.
      Reply r = node.Send(method, std::string(route) + "?server_id=s");
      EXPECT_EQ(r.status, 405) << method << " " << route;
      EXPECT_EQ(r.body,
                "{\"error\":\"error\",\"code\":\"METHOD_NOT_ALLOWED\",\"message\":\"Only GET "
                "method is allowed\"}\n");
    }
    // All these forms count as a missing id: no query, an empty value, a name without "=", another
    // parameter only, a name in other letter case, and a percent escape that cannot be decoded.
    // The reply is the same 400 for each, so a bad escape is not reported separately.
    for (std::string_view query :
         {"", "?server_id=", "?server_id", "?page=1", "?Server_Id=s", "?server_id=%zz"}) {
      Reply r = node.Get(std::string(route) + std::string(query));
      EXPECT_EQ(r.status, 400) << route << query;
      EXPECT_EQ(r.body,
                "{\"error\":\"error\",\"code\":\"MISSING_SERVER_ID\",\"message\":\"server_id "
                "query parameter is required\"}\n");
    }
  }
}

TEST(Players, ReplyShape) {
  EdgeNode node({}, 2, config::ReadEnvironment([](std::string_view name) {
                  return name == "ZEVE_MINECRAFT_AVATAR_URL" ? " https://mc.example/ " : "";
                }));
  db::MigrationPlayerRow full;
  full.PlayerId = "p-full";
  full.ServerId = "srv";
  full.ExternalId = "ext-1";
  // The blanks around the game name must not keep the player from getting an avatar URL.
  full.Game = " mc ";
  // The blank becomes %20 in the avatar path but stays as it is in the "name" field.
  full.LastKnownName = "No tch";
  full.IsVpn = 1;
  full.Country = "Germany";
  full.CountryCode = "DE";
  full.ISP = "<ISP> & co";
  full.JoinCount = 5;
  // Times are replied in UTC with whole seconds: 03:04:05.678 at +02:00 becomes 01:04:05Z, the
  // fraction cut off.
  full.FirstJoinedAt = "2024-01-02T03:04:05.678+02:00";
  full.LastJoinedAt = "2024-01-03T00:00:00Z";
  full.ServerLastSeenAt = "2024-01-03T01:00:00Z";
  full.LastLeftAt = "2024-01-03T02:00:00Z";
  // The row carries 77, yet the expected reply has lastSessionSeconds as null.
  full.LastSessionSeconds = 77;
  full.TotalPlaySeconds = 3600;
  db::MigrationPlayerRow bare;
  bare.PlayerId = "p-bare";
  bare.ServerId = "srv";
  bare.ExternalId = "ext-2";
  bare.Game = "RUST";
  // The only time set on this row. The reply is expected to repeat it as lastJoinedAt and
  // lastSeenAt, while lastLeftAt has no such fallback and stays null.
  bare.FirstJoinedAt = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(node.db().UpsertMigratedPlayers({full, bare}));

  Reply r = node.Get("/v1/players?server_id=srv");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/json");
  // The whole body is compared, so key order, explicit nulls and the final newline are part of the
  // contract. The full row comes first because its last join, 3 January, is later than the bare
  // row's 1 January.
  EXPECT_EQ(
      r.body,
      "{\"players\":["
      "{\"avatarUrl\":\"https://mc.example/avatar/No%20tch/64\",\"country\":\"Germany\","
      "\"countryCode\":\"DE\",\"externalId\":\"ext-1\",\"firstJoinedAt\":\"2024-01-02T01:04:05Z\","
      "\"isVpn\":true,\"isp\":\"\\u003cISP\\u003e \\u0026 co\",\"joinCount\":5,"
      "\"lastJoinedAt\":\"2024-01-03T00:00:00Z\",\"lastLeftAt\":\"2024-01-03T02:00:00Z\","
      "\"lastSeenAt\":\"2024-01-03T01:00:00Z\",\"lastSessionSeconds\":null,\"name\":\"No tch\","
      "\"playerId\":\"p-full\",\"totalPlaySeconds\":3600},"
      "{\"avatarUrl\":null,\"country\":null,\"countryCode\":null,\"externalId\":\"ext-2\","
      "\"firstJoinedAt\":\"2024-01-01T00:00:00Z\",\"isVpn\":false,\"isp\":null,\"joinCount\":0,"
      "\"lastJoinedAt\":\"2024-01-01T00:00:00Z\",\"lastLeftAt\":null,"
      "\"lastSeenAt\":\"2024-01-01T00:00:00Z\",\"lastSessionSeconds\":null,\"name\":null,"
      "\"playerId\":\"p-bare\",\"totalPlaySeconds\":0}"
      "],\"serverId\":\"srv\"}\n");
}

// A server nobody has heard of is answered like one without players: an empty array, not null, and
// the id echoed back.
TEST(Players, UnknownServerGivesEmptyList) {
  EdgeNode node;
  EXPECT_EQ(node.Get("/v1/players?server_id=nobody").body,
            "{\"players\":[],\"serverId\":\"nobody\"}\n");
}

// One request for a page of players, with the slice of the newest-first listing it must return.
struct PageCase {
  const char* name;
  const char* query;  // after server_id=srv
  int count;          // players in the reply
  // Page three at the default size of 50 starts at position 100. The value has no effect when
  // count is 0.
  int firstRank;      // position of the first one in the full listing (0: newest)
};

class PlayerPaging : public ::testing::TestWithParam<PageCase> {};

TEST_P(PlayerPaging, ReadsPageSizeAndOffset) {
  const PageCase& c = GetParam();
  EdgeNode node;
  // 120 players make two full pages of 50 and a third of 20, and stay below the largest accepted
  // size of 200, so a limit of 200 returns them all.
  constexpr int kPlayers = 120;
  seedPlayers(node.db(), "srv", kPlayers);
  Reply r = node.Get(std::string("/v1/players?server_id=srv") + c.query);
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> ids = idsOf(parseObject(r).at("players").as_array(), "playerId");
  // Fatal on purpose: the loop below indexes ids up to c.count and would read past the end of a
  // shorter list.
  ASSERT_EQ(static_cast<int>(ids.size()), c.count);
  for (int i = 0; i < c.count; ++i) {
    char want[16];
    // Position 0 is the newest player, p119. With firstRank 100, as in PageThree, the expected ids
    // run from p019 down to p000.
    std::snprintf(want, sizeof want, "p%03d", kPlayers - 1 - c.firstRank - i);
    EXPECT_EQ(ids[i], want) << i;
  }
}

// Bad values fall back to the default and are not clamped: limit=500 gives 50, not 200. A valid
// take wins over limit, but take=0 or take=201 is ignored and limit counts again. "%2B2" decodes
// to "+2" and reads as page 2. Page text too large for 64 bits falls back to page 1, whereas the
// largest 64-bit page is accepted and must give an empty list, so its offset may not wrap round to
// a real row.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerPaging,
    ::testing::Values(PageCase{"Defaults", "", 50, 0}, PageCase{"PageThree", "&page=3", 20, 100},
                      PageCase{"PageTwo", "&page=2", 50, 50},
                      PageCase{"PageZero", "&page=0", 50, 0},
                      PageCase{"PageNegative", "&page=-3", 50, 0},
                      PageCase{"PageText", "&page=abc", 50, 0},
                      PageCase{"PagePlusSign", "&page=%2B2", 50, 50},
                      PageCase{"PageOverflowingText", "&page=99999999999999999999", 50, 0},
                      PageCase{"PageFarBeyond", "&page=9223372036854775807", 0, 0},
                      PageCase{"LimitTooLarge", "&limit=500", 50, 0},
                      PageCase{"LimitTwenty", "&limit=20&page=2", 20, 20},
                      PageCase{"TakeOverridesLimit", "&limit=20&take=30", 30, 0},
                      PageCase{"InvalidTakeKeepsLimit", "&take=0&limit=20", 20, 0},
                      PageCase{"TakeTooLarge", "&take=201&limit=10", 10, 0},
                      PageCase{"FirstValueCounts", "&limit=10&limit=20", 10, 0},
                      PageCase{"EmptyValueIsAbsent", "&limit=&take=", 50, 0},
                      PageCase{"LimitTwoHundred", "&limit=200", 120, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the players route finds "srv-a" when asked for "SRV-A", and it still echoes the id as sent.
// Logs and stats compare the id exactly.
TEST(Players, ServerIdIsNormalisedForPlayersOnly) {
  EdgeNode node;
  seedPlayers(node.db(), "srv-a", 2);
  seedLogs(node.db(), "srv-a", 3);
  EXPECT_EQ(parseObject(node.Get("/v1/players?server_id=SRV-A")).at("players").as_array().size(),
            2u);
  EXPECT_EQ(parseObject(node.Get("/v1/players?server_id=SRV-A")).at("serverId"), "SRV-A");
  EXPECT_EQ(parseObject(node.Get("/v1/logs?server_id=SRV-A")).at("items").as_array().size(), 0u);
  // Stats counts players by the exact id too, so it reports 0 here although the players route
  // lists two for the same query.
  EXPECT_EQ(node.Get("/v1/stats?server_id=SRV-A").body,
            "{\"server_id\":\"SRV-A\",\"total_logs\":0,\"total_players\":0}\n");
  EXPECT_EQ(node.Get("/v1/stats?server_id=srv-a").body,
            "{\"server_id\":\"srv-a\",\"total_logs\":3,\"total_players\":2}\n");
}

TEST(Logs, ReplyShape) {
  EdgeNode node;
  db::MigrationLogRow full;
  full.Id = "log-1";
  full.ServerId = "srv";
  full.Addon = "addon";
  full.Source = "src";
  full.Category = "admin";
  full.Module = "kick";
  full.ModuleKey = "mk";
  full.Level = "warn";
  full.Message = "a <b>";
  full.ActorExternalId = "actor";
  // 07:08:09 at +01:00 is 06:08:09Z in the reply, again without the fraction.
  full.LoggedAt = "2024-05-06T07:08:09.123456+01:00";
  // Stored with the row but not expected anywhere in the reply.
  full.Extra = "{\"x\":1}";
  // A log with only its id, server and time shows the two kinds of absence: category and module
  // come back as empty strings, the other unset texts as null.
  db::MigrationLogRow bare;
  bare.Id = "log-0";
  bare.ServerId = "srv";
  bare.LoggedAt = "2024-05-06T00:00:00Z";
  ASSERT_TRUE(node.db().UpsertMigratedLogs({full, bare}));

  Reply r = node.Get("/v1/logs?server_id=srv");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(
      r.body,
      "{\"hasMore\":false,\"items\":["
      "{\"actorExternalId\":\"actor\",\"addon\":\"addon\",\"category\":\"admin\",\"id\":\"log-1\","
      "\"level\":\"warn\",\"loggedAt\":\"2024-05-06T06:08:09Z\",\"message\":\"a \\u003cb\\u003e\","
      "\"module\":\"kick\",\"moduleKey\":\"mk\",\"source\":\"src\"},"
      "{\"actorExternalId\":null,\"addon\":null,\"category\":\"\",\"id\":\"log-0\",\"level\":null,"
      "\"loggedAt\":\"2024-05-06T00:00:00Z\",\"message\":null,\"module\":\"\",\"moduleKey\":null,"
      "\"source\":null}"
      "],\"logsEnabled\":true,\"nextPage\":null,\"page\":1,\"serverId\":\"srv\",\"take\":50}\n");
}

// The page and take that were asked for are echoed even when there is nothing to show, and a page
// past the end is no error.
TEST(Logs, EmptyServer) {
  EdgeNode node;
  EXPECT_EQ(node.Get("/v1/logs?server_id=none&page=2&take=5").body,
            "{\"hasMore\":false,\"items\":[],\"logsEnabled\":true,\"nextPage\":null,\"page\":2,"
            "\"serverId\":\"none\",\"take\":5}\n");
}

// One request for a page of logs, with the paging fields the reply must report.
struct LogPageCase {
  const char* name;
  int logs;           // stored for the server
  const char* query;  // after server_id=srv
  int items;
  bool hasMore;
  int64_t page;
  int64_t take;
  // Id of the newest log on the page. Left empty for pages without items, where it is not
  // compared.
  std::string firstId;
};

class LogPaging : public ::testing::TestWithParam<LogPageCase> {};

TEST_P(LogPaging, ReportsFurtherPages) {
  const LogPageCase& c = GetParam();
  EdgeNode node;
  seedLogs(node.db(), "srv", c.logs);
  Reply r = node.Get(std::string("/v1/logs?server_id=srv") + c.query);
  ASSERT_EQ(r.status, 200) << r.body;
  bj::object o = parseObject(r);
  const bj::array& items = o.at("items").as_array();
  EXPECT_EQ(static_cast<int>(items.size()), c.items);
  EXPECT_EQ(o.at("hasMore").as_bool(), c.hasMore);
  // nextPage is a number only when more logs follow. The branch also keeps c.page + 1 from being
  // computed for PageFarBeyond, where it would overflow int64_t.
  if (c.hasMore) {
    EXPECT_EQ(o.at("nextPage").as_int64(), c.page + 1);
  } else {
    EXPECT_TRUE(o.at("nextPage").is_null());
  }
  EXPECT_EQ(o.at("page").as_int64(), c.page);
  EXPECT_EQ(o.at("take").as_int64(), c.take);
  if (!items.empty()) {
    EXPECT_EQ(items[0].at("id").as_string(), c.firstId);
  }
}

// A full page alone does not mean more: 50 logs give hasMore false, 51 give true. With 25 logs and
// take=10, page 2 skips l024 to l015 and starts at l014. Unlike the players route, limit is
// ignored here. In the text search "+" decodes to a blank, so "MESSAGE L01" matches "message l010"
// and "message l011" without regard to case, while the category filter does mind case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogPaging,
    ::testing::Values(
        LogPageCase{"OneMoreThanAPage", 51, "", 50, true, 1, 50, "l050"},
        LogPageCase{"ExactlyAPage", 50, "", 50, false, 1, 50, "l049"},
        LogPageCase{"SecondPage", 51, "&page=2", 1, false, 2, 50, "l000"},
        LogPageCase{"TakeTooLarge", 60, "&take=201", 50, true, 1, 50, "l059"},
        LogPageCase{"TakeTen", 25, "&take=10&page=2", 10, true, 2, 10, "l014"},
        LogPageCase{"LimitIsNotRead", 25, "&limit=10", 25, false, 1, 50, "l024"},
        LogPageCase{"BadPage", 5, "&page=x", 5, false, 1, 50, "l004"},
        LogPageCase{"PageFarBeyond", 5, "&page=9223372036854775807", 0, false, 9223372036854775807,
                    50, ""},
        LogPageCase{"CategoryFilter", 10, "&category=cat1", 5, false, 1, 50, "l009"},
        LogPageCase{"CategoryIsCaseSensitive", 10, "&category=CAT1", 0, false, 1, 50, ""},
        LogPageCase{"ModuleFilter", 4, "&module=mod", 4, false, 1, 50, "l003"},
        LogPageCase{"TextSearchIgnoresCase", 12, "&q=MESSAGE+L01", 2, false, 1, 50, "l011"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stats, CountsPlayersAndLogs) {
  EdgeNode node;
  seedPlayers(node.db(), "srv", 3);
  seedLogs(node.db(), "srv", 4);
  // These logs reuse the ids l000 and l001 of the first server. The total of 4 below holds only if
  // the second seeding does not take those rows over.
  seedLogs(node.db(), "other", 2);
  // The page parameter has no meaning for stats and must not change the totals.
  Reply r = node.Get("/v1/stats?server_id=srv&page=9");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.body, "{\"server_id\":\"srv\",\"total_logs\":4,\"total_players\":3}\n");
}

}  // namespace
}  // namespace zeve::edge_api::testing
