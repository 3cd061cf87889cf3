// Avatar addresses, Steam id conversion, the profile document reader, the cache lifetimes and
// the avatar choice of the players listing against a stand-in Steam site.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <optional>

#include "edge_api/avatar.hpp"
#include "edge_test_support.hpp"

namespace zeve::edge_api::testing {
namespace {

TEST(MinecraftAvatar, BuildsTheAddress) {
  // The default-constructed config supplies the public avatar service, so these expectations hold
  // whatever the environment of the test run contains.
  const std::string service = config::EnvironmentConfig{}.MinecraftAvatarUrl;
  struct Case {
    std::string name;
    int64_t size;
    std::string want;
  };
  // The name is trimmed first, and one that is then empty falls back to Steve; a size of zero or
  // below becomes 64. The name must stay a single path segment, so "/" turns into %2F and "?" into
  // %3F, while "$&+:=@" pass through unescaped. Escaping works on UTF-8 bytes, which is why "é"
  // gives the two escapes %C3%A9.
  for (const Case& c : std::vector<Case>{
           {"Notch", 64, "https://minotar.net/avatar/Notch/64"},
           {"  Notch\t", 32, "https://minotar.net/avatar/Notch/32"},
           {"", 64, "https://minotar.net/avatar/Steve/64"},
           {"   ", 64, "https://minotar.net/avatar/Steve/64"},
           {"Notch", 0, "https://minotar.net/avatar/Notch/64"},
           {"Notch", -5, "https://minotar.net/avatar/Notch/64"},
           {"a b/c", 64, "https://minotar.net/avatar/a%20b%2Fc/64"},
           {"x;y,z?#%", 64, "https://minotar.net/avatar/x%3By%2Cz%3F%23%25/64"},
           {"-_.~$&+:=@", 64, "https://minotar.net/avatar/-_.~$&+:=@/64"},
           {"é", 64, "https://minotar.net/avatar/%C3%A9/64"},
       }) {
    EXPECT_EQ(getMinecraftAvatarUrl(service, c.name, c.size), c.want) << c.name;
  }
  // An address from the environment may end in slashes. Both are dropped before the path is
  // joined, otherwise the result would hold "//avatar".
  const std::string other = config::ReadEnvironment([](std::string_view name) {
                              return name == "ZEVE_MINECRAFT_AVATAR_URL" ? "http://127.0.0.1:1234//"
                                                                         : "";
                            }).MinecraftAvatarUrl;
  EXPECT_EQ(getMinecraftAvatarUrl(other, "Notch", 64), "http://127.0.0.1:1234/avatar/Notch/64");
}

TEST(SteamId, ConvertsTheKnownForms) {
  struct Case {
    std::string id;
    std::string want;
  };
  // The 64-bit id is 76561197960265728 plus the account number, which STEAM_x:y:z spells as z * 2
  // + y: 12345 * 2 + 1 = 24691, giving 76561197960290419, the same as [U:1:24691]. The parts may
  // carry signs, so -1 and +2 give 4 - 1 = 3, and text after a complete id is ignored. Bare digits
  // pass unchanged at 16 to 18 characters, but not at 15 or 19. Prefixes are case-sensitive. The
  // 4611686018427387903 case still fits a signed 64-bit integer when doubled, but overflows once
  // the base is added, and must give nothing instead of a wrapped id.
  for (const Case& c : std::vector<Case>{
           {"STEAM_0:1:12345", "76561197960290419"},
           {"[U:1:24691]", "76561197960290419"},
           {"STEAM_1:0:0", "76561197960265728"},
           {" STEAM_0:1:12345 ", "76561197960290419"},
           {"STEAM_0:1:12345trailing", "76561197960290419"},
           {"STEAM_+0:-1:+2", "76561197960265731"},
           {"[U:1:24691]tail", "76561197960290419"},
           {"76561197960290419", "76561197960290419"},
           {"1234567890123456", "1234567890123456"},
           {"123456789012345678", "123456789012345678"},
           {"123456789012345", ""},
           {"1234567890123456789", ""},
           {"7656119796029041x", ""},
           {"steam_0:1:2", ""},
           {"STEAM_0:1", ""},
           {"STEAM_0:1:", ""},
           {"STEAM_a:1:2", ""},
           {"[U:1:123", ""},
           {"[u:1:123]", ""},
           {"[U:1:]", ""},
           {"STEAM_0:0:99999999999999999999", ""},
           {"STEAM_0:0:4611686018427387903", ""},
           {"", ""},
           {"   ", ""},
           {"Notch", ""},
       }) {
    EXPECT_EQ(toSteamId64(c.id), c.want) << c.id;
  }
}

TEST(SteamProfile, ReadsAvatarFull) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // CDATA is unwrapped only when it directly follows the opening tag: with a blank in between, the
  // markup comes back as plain text. An empty CDATA section is also returned literally, whereas
  // one holding only blanks is trimmed to nothing. An element that is never closed yields nothing,
  // even though an address follows the tag.
  for (const Case& c : std::vector<Case>{
           {"<p><avatarFull><![CDATA[ https://a/full.jpg \n]]></avatarFull></p>",
            "https://a/full.jpg"},
           {"<p><avatarFull>\n  https://a/plain.jpg  </avatarFull></p>", "https://a/plain.jpg"},
           {"<x><![CDATA[y]]></x><avatarFull> https://a/p.jpg</avatarFull>", "https://a/p.jpg"},
           {"<avatarFull> <![CDATA[u]]></avatarFull>", "<![CDATA[u]]>"},
           {"<avatarFull><![CDATA[]]></avatarFull>", "<![CDATA[]]>"},
           {"<avatarFull><![CDATA[   ]]></avatarFull>", ""},
           {"<avatarFull></avatarFull>", ""},
           {"<avatarFull>https://a/open.jpg", ""},
           {"<avatarMedium>https://a/m.jpg</avatarMedium>", ""},
           {"", ""},
       }) {
    EXPECT_EQ(parseAvatarFull(c.doc), c.want) << c.doc;
  }
}

TEST(AvatarCache, KeepsFoundForADayAndMissingForAnHour) {
  // The cache reads its time through a lambda that refers to this variable, so advancing it ages
  // the entries without any waiting.
  MonotonicInstant now = MonotonicInstant{} + std::chrono::hours(100);
  std::map<std::string, int> lookups;
  std::map<std::string, std::string> answers = {{"found", "https://a/f.jpg"}, {"missing", ""}};
  AvatarCache cache([&] { return now; });
  // Counting calls per id is what tells a cached answer from a fresh one, since both return the
  // same text. The id is taken by value so that the coroutine owns its copy.
  auto lookup = [&](std::string id) -> boost::asio::awaitable<std::string> {
    ++lookups[id];
    co_return answers[id];
  };
  auto get = [&](std::string id) { return RunToCompletion(cache.Get(std::move(id), lookup)); };

  // The id is trimmed before it is used as the key: the lookup sees "found", and later calls
  // without blanks hit the same entry. An empty id is answered without calling the lookup.
  EXPECT_EQ(get(" found "), "https://a/f.jpg");
  EXPECT_EQ(get("missing"), "");
  EXPECT_EQ(get(""), "");
  EXPECT_EQ(lookups.count(""), 0u);

  now += std::chrono::minutes(59);
  EXPECT_EQ(get("found"), "https://a/f.jpg");
  EXPECT_EQ(get("missing"), "");
  EXPECT_EQ(lookups["found"], 1);
  EXPECT_EQ(lookups["missing"], 1);

  now += std::chrono::minutes(1);  // the missing entry has expired, the found one has not
  answers["missing"] = "https://a/now.jpg";
  EXPECT_EQ(get("missing"), "https://a/now.jpg");
  EXPECT_EQ(get("found"), "https://a/f.jpg");
  EXPECT_EQ(lookups["missing"], 2);
  EXPECT_EQ(lookups["found"], 1);

  // The lifetime ends at exactly 24 hours, as it did at exactly 60 minutes for the missing entry.
  // Expired entries are replaced, so the size stays at two, and the empty id never added one.
  now += std::chrono::hours(23);  // 24 hours after the first lookup of "found"
  EXPECT_EQ(get("found"), "https://a/f.jpg");
  EXPECT_EQ(lookups["found"], 2);
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(SteamProfile, FetchReadsTheProfileDocument) {
  // The 404 reply carries a readable profile on purpose: an empty result then proves that the
  // status is checked before the body is used. The third profile succeeds but has no avatarFull
  // element.
  FakeSteam steam({{"76561197960265801", 200, ProfileDocument("https://avatars.example/a.jpg")},
                   {"76561197960265802", 404, ProfileDocument("https://avatars.example/b.jpg")},
                   {"76561197960265803", 200, "<profile><avatarIcon>x</avatarIcon></profile>"}});
  EXPECT_EQ(RunToCompletion(fetchSteamAvatarUrl(steam.Url(), "76561197960265801")),
            "https://avatars.example/a.jpg");
  EXPECT_EQ(RunToCompletion(fetchSteamAvatarUrl(steam.Url(), "76561197960265802")), "");
  EXPECT_EQ(RunToCompletion(fetchSteamAvatarUrl(steam.Url(), "76561197960265803")), "");
  // 404 by the router
  EXPECT_EQ(RunToCompletion(fetchSteamAvatarUrl(steam.Url(), "76561197960265899")), "");
  EXPECT_EQ(steam.Lookups("76561197960265801"), 1);
}

TEST(SteamProfile, UnreachableSiteGivesNothing) {
  // A refused connection has to end as an empty address, the same result as a profile without an
  // avatar, and not as an exception.
  EXPECT_EQ(RunToCompletion(fetchSteamAvatarUrl("http://127.0.0.1:1", "76561197960265801")), "");
}

// The players listing picks the avatar by game, looks each Steam profile up once and remembers
// both found and missing avatars.
TEST(Players, AvatarChoiceByGame) {
  // Ids unique to this test: the avatar cache lives as long as the process.
  const std::string found = "76561197960365728";    // STEAM_0:0:50000
  const std::string missing = "76561197960365730";  // [U:1:100002]
  const std::string direct = "76561197960365731";
  FakeSteam steam(
      {{found, 200, ProfileDocument("https://avatars.example/found_full.jpg")},
       {missing, 404, ""},
       {direct, 200, "<profile><avatarFull>https://avatars.example/d.jpg</avatarFull></profile>"}});
  // Only the Steam address is redirected. The Minecraft one keeps its default, which the expected
  // addresses below rely on.
  config::EnvironmentConfig services;
  services.SteamCommunityUrl = steam.Url();
  EdgeNode node({}, 2, services);
  struct Row {
    std::string id, externalId, game, name;
  };
  std::vector<db::MigrationPlayerRow> rows;
  int minute = 0;
  // The game is matched without regard to case or surrounding blanks. A blank Minecraft name falls
  // back to the external id, here " Notch " trimmed. The last row has a valid Steam id but another
  // game, so it must get no avatar.
  for (const Row& r : std::vector<Row>{
           {"gmod-found", "STEAM_0:0:50000", "gmod", "x"},
           {"gmod-missing", "[U:1:100002]", " GMOD ", ""},
           {"gmod-direct", direct, "GMod", ""},
           {"gmod-notsteam", "not-a-steam-id", "GMOD", ""},
           {"mc-named", "uuid-1", "MC", " Jeb_ "},
           {"mc-unnamed", " Notch ", "mc", "  "},
           {"other", "STEAM_0:0:50000", "RUST", "Name"},
       }) {
    db::MigrationPlayerRow m;
    m.PlayerId = r.id;
    m.ServerId = "srv";
    m.ExternalId = r.externalId;
    m.Game = r.game;
    m.LastKnownName = r.name;
    // Listed in the order given: each joined a minute before the one above it.
    m.LastJoinedAt = "2024-01-01T10:" + std::string(minute < 10 ? "0" : "") +
                     std::to_string(59 - minute) + ":00Z";
    ++minute;
    rows.push_back(m);
  }
  ASSERT_TRUE(node.db().UpsertMigratedPlayers(rows));

  // Players without an avatar are expected to carry an explicit JSON null, not an empty string.
  const std::map<std::string, boost::json::value> want = {
      {"gmod-found", boost::json::value("https://avatars.example/found_full.jpg")},
      {"gmod-missing", nullptr},
      {"gmod-direct", boost::json::value("https://avatars.example/d.jpg")},
      {"gmod-notsteam", nullptr},
      {"mc-named", boost::json::value("https://minotar.net/avatar/Jeb_/64")},
      {"mc-unnamed", boost::json::value("https://minotar.net/avatar/Notch/64")},
      {"other", nullptr},
  };
  // The second round must give the same answers from the cache, which the lookup counts after the
  // loop confirm, including for the profile that answered 404.
  for (int round = 0; round < 2; ++round) {
    Reply r = node.Get("/v1/players?server_id=srv");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto players = boost::json::parse(r.body).at("players").as_array();
    ASSERT_EQ(players.size(), want.size());
    for (const auto& p : players) {
      const std::string id(p.at("playerId").as_string());
      EXPECT_EQ(p.at("avatarUrl"), want.at(id)) << id << " round " << round;
    }
  }
  EXPECT_EQ(steam.Lookups(found), 1);
  EXPECT_EQ(steam.Lookups(missing), 1);
  EXPECT_EQ(steam.Lookups(direct), 1);
}

}  // namespace
}  // namespace zeve::edge_api::testing
