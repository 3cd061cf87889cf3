// The import and clean-up routes: body decoding, the canonical text and its checksum, all-or-
// nothing imports, samples and the clean-up cut-off.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <tuple>

#include "crypto/sha256.hpp"
#include "edge_api/migration_body.hpp"
#include "edge_test_support.hpp"

namespace zeve::edge_api::testing {
namespace {

std::string sha256(std::string_view text) { return crypto::Sha256Hex(text); }

std::string upper(std::string s) {
  // std::toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string errorBody(std::string_view code, std::string_view message) {
  // Both texts go in unescaped, so callers pass them as they look inside JSON. The newline is part
  // of the expected reply.
  return "{\"error\":\"error\",\"code\":\"" + std::string(code) + "\",\"message\":\"" +
         std::string(message) + "\"}\n";
}

int64_t totalPlayers(EdgeNode& node, std::string_view server) {
  auto n = node.db().CountPlayers(server);
  EXPECT_TRUE(n);
  // A failed count is reported above, and the -1 then matches no count a test expects, so it can't
  // pass for an empty store.
  return n.value_or(-1);
}

int64_t totalLogs(EdgeNode& node, std::string_view server) {
  auto n = node.db().CountLogs(server, "", "", "");
  EXPECT_TRUE(n);
  return n.value_or(-1);
}

// The canonical text of a row that carries only its two ids: every key, in field order.
std::string bareCanonicalPlayer(std::string_view playerId, std::string_view serverId) {
  return "{\"player_id\":\"" + std::string(playerId) +
         "\",\"server_player_id\":\"\",\"user_id\":\"\",\"external_id\":\"\",\"game\":\"\","
         "\"last_known_name\":\"\",\"is_vpn\":0,\"country\":\"\",\"country_code\":\"\",\"isp\":"
         "\"\","
         "\"first_seen_at\":\"\",\"last_seen_at\":\"\",\"server_id\":\"" +
         std::string(serverId) +
         "\",\"join_count\":0,\"first_joined_at\":\"\",\"last_joined_at\":\"\","
         "\"server_last_seen_at\":\"\",\"last_left_at\":null,\"last_session_seconds\":null,"
         "\"total_play_seconds\":0}";
}

TEST(MigrationRoutes, AcceptOnlyPost) {
  EdgeNode node;
  // Four routes times three methods: the refusal has to be the same JSON for each pair, not the
  // HTTP layer's own plain answer.
  for (std::string_view route :
       {"/v1/players/batch", "/v1/logs/batch", "/v1/samples/batch", "/v1/cleanup"}) {
    for (std::string_view method : {"GET", "PUT", "DELETE"}) {
      Reply r = node.Send(method, route);
      EXPECT_EQ(r.status, 405) << method << " " << route;
      EXPECT_EQ(r.contentType, "application/json");
      EXPECT_EQ(r.body, errorBody("METHOD_NOT_ALLOWED", "Only POST method is allowed"));
    }
  }
}

TEST(MigrationRoutes, RefuseUndecodableBodies) {
  EdgeNode node;
  struct Case {
    std::string route;
    std::string body;
  };
  // Covers empty and cut-off text, a wrong top-level type, and members of the wrong type inside a
  // row. Numbers are strict: 1e2 is refused for an integer field although its value is 100, as are
  // 1.5, "5" and true. A null in these places is a different matter and decodes, see
  // CanonicalText.
  for (const Case& c : std::vector<Case>{
           {"/v1/players/batch", ""},
           {"/v1/players/batch", "{"},
           {"/v1/players/batch", "[]"},
           {"/v1/players/batch", "\"text\""},
           {"/v1/players/batch", "{\"players\":{}}"},
           {"/v1/players/batch", "{\"players\":[1]}"},
           {"/v1/players/batch", "{\"players\":[{\"is_vpn\":1.5}]}"},
           {"/v1/players/batch", "{\"players\":[{\"join_count\":1e2}]}"},
           {"/v1/players/batch", "{\"players\":[{\"total_play_seconds\":\"5\"}]}"},
           {"/v1/players/batch", "{\"players\":[{\"is_vpn\":true}]}"},
           {"/v1/players/batch", "{\"players\":[{\"country\":{}}]}"},
           {"/v1/players/batch", "{\"players\":[{\"last_left_at\":5}]}"},
           {"/v1/players/batch", "{\"checksum\":5}"},
           {"/v1/logs/batch", "{\"logs\":[{\"message\":[]}]}"},
           {"/v1/logs/batch", "{\"logs\":[{\"extra\":{\"a\":1}}]}"},
           {"/v1/samples/batch", "{\"uptime\":[1]}"},
           {"/v1/samples/batch", "{\"playerCount\":{}}"},
           {"/v1/cleanup", "{\"cutoffDate\":20240101}"},
           {"/v1/cleanup", "nul"},
       }) {
    Reply r = node.Post(c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.body;
    // Only the start is compared, as the rest of the message depends on what the decoder tripped
    // over.
    EXPECT_TRUE(r.body.starts_with(
        "{\"error\":\"error\",\"code\":\"INVALID_JSON\",\"message\":\"Invalid request body: "))
        << c.body << " -> " << r.body;
  }
}

// How bodies decode into rows, seen through the canonical text the checksum covers.
TEST(CanonicalText, FollowsTheDecodedRows) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // An absent list and an empty one differ: the first gives null and the second [], so their
  // checksums differ too. Strings are decoded and then written anew: an escaped é comes out as
  // plain UTF-8 and \/ as a bare slash, while the quote, newline, U+0001, U+2028 and the markup
  // characters <, & and > stay escaped. The literal holding \xff is split before the b because b
  // is a hex digit and would otherwise be read as part of the escape.
  for (const Case& c : std::vector<Case>{
           {"absent list", "{}", "null"},
           {"null list", "{\"players\":null}", "null"},
           {"null body", "null", "null"},
           {"empty list", "{\"players\":[]}", "[]"},
           {"bare row", "{\"players\":[{\"player_id\":\"p\",\"server_id\":\"s\"}]}",
            "[" + bareCanonicalPlayer("p", "s") + "]"},
           {"names without regard to case",
            "{\"PLAYERS\":[{\"Player_ID\":\"p\",\"SERVER_ID\":\"s\"}]}",
            "[" + bareCanonicalPlayer("p", "s") + "]"},
           {"exact name wins",
            "{\"players\":[{\"Player_Id\":\"x\",\"player_id\":\"p\",\"server_id\":\"s\"}]}",
            "[" + bareCanonicalPlayer("p", "s") + "]"},
           {"nulls are empty",
            "{\"players\":[{\"player_id\":\"p\",\"server_id\":\"s\",\"country\":null,\"is_vpn\":"
            "null}]}",
            "[" + bareCanonicalPlayer("p", "s") + "]"},
           {"null row", "{\"players\":[null]}", "[" + bareCanonicalPlayer("", "") + "]"},
           {"unknown members ignored",
            "{\"players\":[{\"player_id\":\"p\",\"server_id\":\"s\",\"zzz\":[1,{}]}],\"x\":1}",
            "[" + bareCanonicalPlayer("p", "s") + "]"},
           {"markup escaped", "{\"players\":[{\"player_id\":\"<a&b>\",\"server_id\":\"s\"}]}",
            "[" + bareCanonicalPlayer("\\u003ca\\u0026b\\u003e", "s") + "]"},
           {"escapes undone",
            "{\"players\":[{\"player_id\":\"\\u00e9\\/"
            "\\\"\\n\\u0001\\u2028\",\"server_id\":\"s\"}]}",
            "[" + bareCanonicalPlayer("é/\\\"\\n\\u0001\\u2028", "s") + "]"},
           {"invalid UTF-8 as U+FFFD",
            "{\"players\":[{\"player_id\":\"a\xff"
            "b\",\"server_id\":\"s\"}]}",
            "[" +
                bareCanonicalPlayer("a\xEF\xBF\xBD"
                                    "b",
                                    "s") +
                "]"},
           {"text after the value unread", "{\"players\":[]} garbage", "[]"},
       }) {
    // The decoder is called directly, without a node, so a difference here lies in decoding or in
    // the canonical text and not in routing or the store.
    auto body = DecodePlayersImport(c.body);
    ASSERT_TRUE(body) << c.name << ": " << body.error().message();
    EXPECT_EQ(CanonicalPlayersText(body->players), c.want) << c.name;
  }
}

TEST(CanonicalText, CarriesEveryFieldOfBothRowTypes) {
  // The members arrive in exactly the reverse of the canonical order, and each text value is
  // distinct. Output that followed the input order, or two swapped fields, would therefore show up
  // below.
  auto players = DecodePlayersImport(
      "{\"players\":[{\"total_play_seconds\":-3,\"last_session_seconds\":0,\"last_left_at\":\"L\","
      "\"server_last_seen_at\":\"SL\",\"last_joined_at\":\"LJ\",\"first_joined_at\":\"FJ\","
      "\"join_count\":7,\"server_id\":\"S\",\"last_seen_at\":\"LS\",\"first_seen_at\":\"FS\","
      "\"isp\":\"I\",\"country_code\":\"CC\",\"country\":\"C\",\"is_vpn\":1,"
      "\"last_known_name\":\"N\",\"game\":\"G\",\"external_id\":\"E\",\"user_id\":\"U\","
      "\"server_player_id\":\"SP\",\"player_id\":\"P\"}]}");
  ASSERT_TRUE(players);
  // last_session_seconds sent as 0 stays 0 and doesn't turn into the null of an absent value;
  // total_play_seconds keeps its negative -3, so no clamping happens before the checksum.
  EXPECT_EQ(
      CanonicalPlayersText(players->players),
      "[{\"player_id\":\"P\",\"server_player_id\":\"SP\",\"user_id\":\"U\",\"external_id\":\"E\","
      "\"game\":\"G\",\"last_known_name\":\"N\",\"is_vpn\":1,\"country\":\"C\",\"country_code\":"
      "\"CC\","
      "\"isp\":\"I\",\"first_seen_at\":\"FS\",\"last_seen_at\":\"LS\",\"server_id\":\"S\","
      "\"join_count\":7,\"first_joined_at\":\"FJ\",\"last_joined_at\":\"LJ\","
      "\"server_last_seen_at\":\"SL\",\"last_left_at\":\"L\",\"last_session_seconds\":0,"
      "\"total_play_seconds\":-3}]");

  // Same reversed order for logs. The second row leaves out nearly everything and sends message as
  // null, to show what defaults look like.
  auto logs = DecodeLogsImport(
      "{\"logs\":[{\"meta\":\"M\",\"extra\":\"X\",\"logged_at\":\"T\",\"actor_external_id\":\"A\","
      "\"message\":\"MSG\",\"level\":\"L\",\"module_key\":\"MK\",\"module\":\"MO\",\"category\":"
      "\"C\","
      "\"source\":\"S\",\"addon\":\"AD\",\"server_id\":\"SV\",\"id\":\"I\"},"
      "{\"id\":\"J\",\"message\":null}]}");
  ASSERT_TRUE(logs);
  // In the second row absent server_id, category, module and logged_at become "", while the eight
  // optional fields become null. An explicit null message gives the same text as an absent one.
  EXPECT_EQ(
      CanonicalLogsText(logs->logs),
      "[{\"id\":\"I\",\"server_id\":\"SV\",\"addon\":\"AD\",\"source\":\"S\",\"category\":\"C\","
      "\"module\":\"MO\",\"module_key\":\"MK\",\"level\":\"L\",\"message\":\"MSG\","
      "\"actor_external_id\":\"A\",\"logged_at\":\"T\",\"extra\":\"X\",\"meta\":\"M\"},"
      "{\"id\":\"J\",\"server_id\":\"\",\"addon\":null,\"source\":null,\"category\":\"\","
      "\"module\":\"\",\"module_key\":null,\"level\":null,\"message\":null,"
      "\"actor_external_id\":null,\"logged_at\":\"\",\"extra\":null,\"meta\":null}]");
  auto none = DecodeLogsImport("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(CanonicalLogsText(none->logs), "null");
}

TEST(PlayersImport, ChecksumAcceptedAndMismatchRefused) {
  EdgeNode node;
  // Three rows, the last without a server id (skipped by the store but counted as inserted).
  const std::string rows =
      "[" + PlayerRowJson("p1", "srv", "\"last_joined_at\":\"2024-01-01T00:00:00Z\"") + "," +
      PlayerRowJson("p2", "srv", "\"name_ignored\":1,\"isp\":\"a<b\"") + "," +
      PlayerRowJson("p3", " ") + "]";
  std::string p1 = bareCanonicalPlayer("p1", "srv");
  // The canonical text is derived from the bare row by swapping one empty member for the sent
  // value. The length 19 is that of "last_joined_at":"" with its quotes and colon; the 8 further
  // down is that of "isp":"". A changed key needs a changed length.
  p1.replace(p1.find("\"last_joined_at\":\"\""), 19, "\"last_joined_at\":\"2024-01-01T00:00:00Z\"");
  std::string p2 = bareCanonicalPlayer("p2", "srv");
  p2.replace(p2.find("\"isp\":\"\""), 8, "\"isp\":\"a\\u003cb\"");
  // The blank server id of p3 stays a single space here: the checksum covers rows as decoded,
  // before the store drops any.
  const std::string canonical = "[" + p1 + "," + p2 + "," + bareCanonicalPlayer("p3", " ") + "]";
  const std::string checksum = sha256(canonical);

  // The plain "<" does not give the same digest: the canonical text holds \u003c.
  std::string plain = canonical;
  plain.replace(plain.find("\\u003c"), 6, "<");
  Reply wrong = node.Post("/v1/players/batch",
                          "{\"players\":" + rows + ",\"checksum\":\"" + sha256(plain) + "\"}");
  EXPECT_EQ(wrong.status, 400);
  // "expected" is the digest the node computed and "got" is the one sent, so a sender can compare
  // the two.
  EXPECT_EQ(wrong.body, errorBody("CHECKSUM_MISMATCH", "Checksum mismatch: expected " + checksum +
                                                           ", got " + sha256(plain)));

  // The comparison is by exact text: the same digest in upper-case hex is refused.
  Reply upperCase = node.Post(
      "/v1/players/batch", "{\"players\":" + rows + ",\"checksum\":\"" + upper(checksum) + "\"}");
  EXPECT_EQ(upperCase.status, 400);
  EXPECT_EQ(upperCase.body,
            errorBody("CHECKSUM_MISMATCH",
                      "Checksum mismatch: expected " + checksum + ", got " + upper(checksum)));
  EXPECT_EQ(totalPlayers(node, "srv"), 0);  // nothing written on a mismatch

  Reply ok = node.Post("/v1/players/batch",
                       "{\"players\":" + rows + ",\"checksum\":\"" + checksum + "\"}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.contentType, "application/json");
  // inserted is the number of rows received, not stored: three were sent, yet the next check finds
  // two, as p3 has no usable server id.
  EXPECT_EQ(ok.body, "{\"inserted\":3,\"success\":true}\n");
  EXPECT_EQ(totalPlayers(node, "srv"), 2);
  Reply listed = node.Get("/v1/players?server_id=srv");
  // The list route escapes "<" in its reply in the same way as the canonical text does.
  EXPECT_NE(listed.body.find("\"isp\":\"a\\u003cb\""), std::string::npos) << listed.body;
}

TEST(PlayersImport, WithoutChecksumNothingIsCompared) {
  struct Case {
    std::string body;
    std::string reply;
    int64_t stored;
  };
  // An absent, empty or null checksum all mean that none was given. In the first case "SRV " is
  // found again under "srv", so the store trims and lower-cases server ids.
  for (const Case& c : std::vector<Case>{
           {"{\"players\":[" + PlayerRowJson("p1", "SRV ") + "]}",
            "{\"inserted\":1,\"success\":true}\n", 1},
           {"{\"players\":[" + PlayerRowJson("p1", "srv") + "],\"checksum\":\"\"}",
            "{\"inserted\":1,\"success\":true}\n", 1},
           {"{\"players\":[" + PlayerRowJson("p1", "srv") + "],\"checksum\":null}",
            "{\"inserted\":1,\"success\":true}\n", 1},
           {"{\"players\":[]}", "{\"inserted\":0,\"success\":true}\n", 0},
           {"{}", "{\"inserted\":0,\"success\":true}\n", 0},
       }) {
    // A fresh node for each case, since p1 on srv is imported repeatedly and rows left over would
    // hide a case that stored nothing.
    EdgeNode node;
    Reply r = node.Post("/v1/players/batch", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
    EXPECT_EQ(totalPlayers(node, "srv"), c.stored) << c.body;
  }
}

TEST(LogsImport, ChecksumAcceptedAndLogsReadable) {
  EdgeNode node;
  // "Srv" must reach the checksum with its capital although the row is later found under "srv".
  // The second row has an empty id, which the store skips.
  const std::string rows =
      "[{\"id\":\"l1\",\"server_id\":\"Srv\",\"category\":\"c\",\"logged_at\":\"2024-01-01T00:00:"
      "00Z\","
      "\"message\":\"hello\",\"meta\":\"m\"},{\"id\":\"\",\"server_id\":\"srv\"}]";
  const std::string canonical =
      "[{\"id\":\"l1\",\"server_id\":\"Srv\",\"addon\":null,\"source\":null,\"category\":\"c\","
      "\"module\":\"\",\"module_key\":null,\"level\":null,\"message\":\"hello\","
      "\"actor_external_id\":null,\"logged_at\":\"2024-01-01T00:00:00Z\",\"extra\":null,\"meta\":"
      "\"m\"},"
      "{\"id\":\"\",\"server_id\":\"srv\",\"addon\":null,\"source\":null,\"category\":\"\","
      "\"module\":\"\",\"module_key\":null,\"level\":null,\"message\":null,"
      "\"actor_external_id\":null,\"logged_at\":\"\",\"extra\":null,\"meta\":null}]";
  // The digest sent is well formed but covers one extra trailing space, so the refusal comes from
  // the comparison and not from the shape of the value.
  Reply bad = node.Post("/v1/logs/batch",
                        "{\"logs\":" + rows + ",\"checksum\":\"" + sha256(canonical + " ") + "\"}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body,
            errorBody("CHECKSUM_MISMATCH", "Checksum mismatch: expected " + sha256(canonical) +
                                               ", got " + sha256(canonical + " ")));
  EXPECT_EQ(totalLogs(node, "srv"), 0);

  Reply ok = node.Post("/v1/logs/batch",
                       "{\"logs\":" + rows + ",\"checksum\":\"" + sha256(canonical) + "\"}");
  EXPECT_EQ(ok.status, 200);
  // Two rows were received and counted, but only l1 is stored, as the last check of the test
  // shows.
  EXPECT_EQ(ok.body, "{\"inserted\":2,\"success\":true}\n");
  Reply listed = node.Get("/v1/logs?server_id=srv");
  EXPECT_NE(listed.body.find("\"id\":\"l1\""), std::string::npos) << listed.body;
  EXPECT_EQ(totalLogs(node, "srv"), 1);
}

// One row the store cannot write fails the whole list: the rows before it are not stored.
TEST(LogsImport, AllOrNothing) {
  EdgeNode node;
  // Rows a and b are fine on their own. Row c has a time that parses but lies one hour behind UTC:
  // 23:30 plus one hour is 00:30 on 1 January of the year 10000, which no longer fits a four-digit
  // year. It comes last so that earlier rows have already been handled when it fails.
  const std::string body =
      "{\"logs\":[{\"id\":\"a\",\"server_id\":\"srv\",\"logged_at\":\"2024-01-01T00:00:00Z\"},"
      "{\"id\":\"b\",\"server_id\":\"srv\",\"logged_at\":\"2024-01-01T00:00:01Z\"},"
      "{\"id\":\"c\",\"server_id\":\"srv\",\"logged_at\":\"9999-12-31T23:30:00-01:00\"}]}";
  Reply r = node.Post("/v1/logs/batch", body);
  // No checksum is sent, so the request passes decoding and fails in the store, hence 500 and not
  // 400.
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with(
      "{\"error\":\"error\",\"code\":\"DATABASE_ERROR\",\"message\":\"Failed to insert logs: "))
      << r.body;
  EXPECT_EQ(totalLogs(node, "srv"), 0);
}

TEST(SamplesImport, StoresEachListAndCounts) {
  EdgeNode node;
  Reply empty = node.Post("/v1/samples/batch", "{\"uptime\":[],\"playerCount\":[]}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"inserted_player_count\":0,\"inserted_uptime\":0,\"success\":true}\n");
  // Absent lists count as empty ones here and give the same reply.
  Reply none = node.Post("/v1/samples/batch", "{}");
  EXPECT_EQ(none.body, "{\"inserted_player_count\":0,\"inserted_uptime\":0,\"success\":true}\n");

  // List names match without regard to case, as in the other imports. Elements are counted
  // whatever they hold: an id may be a number or text, and even {} counts, which makes three for
  // uptime and one for the player count.
  Reply r = node.Post("/v1/samples/batch",
                      "{\"Uptime\":[{\"id\":42,\"up\":true},{\"id\":\"abc\"},{}],"
                      "\"playercount\":[{\"id\":1,\"count\":7}]}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"inserted_player_count\":1,\"inserted_uptime\":3,\"success\":true}\n");
}

TEST(Cleanup, DeletesLogsBeforeTheCutoffOnly) {
  EdgeNode node;
  std::vector<db::MigrationLogRow> logs;
  // Times around a cut-off of 2024-01-01T00:00:00Z: one second before, exactly on it, and well to
  // either side, spread over two servers because the clean-up isn't limited to one.
  for (auto [id, server, at] : {std::tuple{"old", "srv", "2023-12-31T23:59:59Z"},
                                std::tuple{"edge", "srv", "2024-01-01T00:00:00Z"},
                                std::tuple{"new", "other", "2024-06-01T00:00:00Z"},
                                std::tuple{"old2", "other", "2020-01-01T00:00:00Z"}}) {
    db::MigrationLogRow row;
    row.Id = id;
    row.ServerId = server;
    row.LoggedAt = at;
    logs.push_back(row);
  }
  // Written straight to the store, so this test doesn't depend on the import routes.
  ASSERT_TRUE(node.db().UpsertMigratedLogs(logs));
  db::MigrationPlayerRow player;
  player.PlayerId = "p";
  player.ServerId = "srv";
  // Far older than the cut-off, so a clean-up that also removed players by age would fail the last
  // check.
  player.LastJoinedAt = "2000-01-01T00:00:00Z";
  ASSERT_TRUE(node.db().UpsertMigratedPlayers({player}));

  // Refused cut-offs delete nothing and are store errors, not bad requests.
  for (std::string_view body :
       {"{}", "{\"cutoffDate\":\"\"}", "{\"cutoffDate\":\"2024-01-01 00:00:00Z\"}",
        "{\"cutoffDate\":\"2024-01-01T00:00:00\"}"}) {
    Reply r = node.Post("/v1/cleanup", std::string(body));
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_TRUE(r.body.starts_with(
        "{\"error\":\"error\",\"code\":\"DATABASE_ERROR\",\"message\":\"Failed to cleanup data: "))
        << r.body;
  }
  // All four rows are still there after the refused requests; otherwise the counts below would
  // prove nothing about the accepted one.
  EXPECT_EQ(totalLogs(node, "srv") + totalLogs(node, "other"), 4);

  // The same instant as 2024-01-01T00:00:00Z, echoed as sent.
  Reply r = node.Post("/v1/cleanup", "{\"cutoffDate\":\"2024-01-01T01:00:00+01:00\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"cutoff\":\"2024-01-01T01:00:00+01:00\",\"message\":\"Old data cleaned up "
            "successfully\",\"success\":true}\n");
  auto srvLogs = node.db().QueryLogs("srv", 10, 0, "", "", "");
  ASSERT_TRUE(srvLogs);
  // Fatal on a wrong size, because the next line indexes the first element.
  ASSERT_EQ(srvLogs->size(), 1u);
  // A log exactly at the cut-off stays: only strictly older ones go, here "old".
  EXPECT_EQ((*srvLogs)[0].Id, "edge");
  // On the other server "old2" is gone and "new" remains.
  EXPECT_EQ(totalLogs(node, "other"), 1);
  EXPECT_EQ(totalPlayers(node, "srv"), 1);
}

}  // namespace
}  // namespace zeve::edge_api::testing
