// The route table, the edge-token guard, the health route and the error reply.
#include <gtest/gtest.h>

#include "edge_api/zeve_auth.hpp"
#include "edge_test_support.hpp"
#include "replies/reply.hpp"

namespace zeve::edge_api::testing {
namespace {

constexpr std::string_view kPrevious = "edge-token-previous";

// Builds the expected body without escaping, so code and message must be free of quotes and
// markup. The newline at the end belongs to the body.
std::string errorBody(std::string_view code, std::string_view message) {
  return "{\"error\":\"error\",\"code\":\"" + std::string(code) + "\",\"message\":\"" +
         std::string(message) + "\"}\n";
}

TEST(Routing, HealthAnswersEveryMethodWithoutToken) {
  EdgeNode node;
  for (std::string_view method : {"GET", "POST", "DELETE"}) {
    // The last argument is the token, and an empty one sends no header.
    Reply r = node.Send(method, "/health", {}, "");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.contentType, "application/json") << method;
    EXPECT_EQ(r.body, "{\"instanceId\":\"\",\"status\":\"healthy\",\"version\":\"1.0.0\"}\n")
        << method;
  }
  // Changed on a node that has already answered requests: the next reply must show the new id, so
  // it may not be cached. The id is escaped like any other text in the JSON.
  node.config().Instance.Id = "inst-<1>";
  EXPECT_EQ(
      node.Get("/health", "").body,
      "{\"instanceId\":\"inst-\\u003c1\\u003e\",\"status\":\"healthy\",\"version\":\"1.0.0\"}\n");

  // The open route reads no body: a stray one is answered, one past the bound is refused
  // unread, not held.
  EXPECT_EQ(node.Send("POST", "/health", std::string(net::kUnreadBodyLimit, 'x'), "").status, 200);
  // One byte past the bound is the smallest body that must be refused. The refusal is plain text,
  // not the JSON error object of the API routes.
  Reply huge = node.Send("POST", "/health", std::string(net::kUnreadBodyLimit + 1, 'x'), "");
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.body, "413 Request Entity Too Large\n");
}

TEST(Routing, UnknownPathsGetPlainTextNotFound) {
  EdgeNode node;
  // Matching is exact: a trailing slash, an extra segment, a bare prefix or a missing "/v1" all
  // miss. They get a plain-text 404 and not the JSON error object.
  for (std::string_view path : {"/v1/players/", "/v1/players/x", "/v1/unknown", "/v1", "/health/",
                                "/players", "/v1/bridge/heartbeat/"}) {
    Reply r = node.Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8") << path;
  }
  // The query string plays no part in matching.
  EXPECT_EQ(node.Get("/health?x=1", "").status, 200);
}

// Every guarded route answers the guard's refusal, whatever the method, before its handler runs.
TEST(Routing, EveryEdgeRouteIsGuarded) {
  EdgeNode node;
  for (std::string_view path : {"/v1/players", "/v1/players/batch", "/v1/logs", "/v1/logs/batch",
                                "/v1/stats", "/v1/samples/batch", "/v1/cleanup"}) {
    // Some of these pairs use a method the route does not take. A POST to /v1/stats must still
    // give 401 and not 405, which shows that the guard decides before the method is looked at.
    for (std::string_view method : {"GET", "POST"}) {
      Reply r = node.Send(method, path, {}, "");
      EXPECT_EQ(r.status, 401) << method << " " << path;
      EXPECT_EQ(r.body, errorBody("MISSING_TOKEN", "X-Zeve-Token header is required"))
          << method << " " << path;
    }
  }
}

// The bridge routes are open at this level: their handlers answer, whatever they decide about
// the bridge API key, without the edge-token guard's refusal.
TEST(Routing, BridgeRoutesAreNotGuarded) {
  EdgeNode node;
  for (std::string_view path : {"/v1/bridge/heartbeat", "/v1/bridge/players/delta",
                                "/v1/bridge/logs", "/v1/bridge/logs/categories"}) {
    // Sent without an edge token, so a guard placed before these routes by mistake would answer
    // MISSING_TOKEN.
    Reply r = node.Send("POST", path, "{}", "");
    // The handlers may refuse the call with a status of their own, so the test rules out only a
    // missing route and the guard's reply, and does not ask for success.
    EXPECT_NE(r.status, 404) << path;
    EXPECT_EQ(r.contentType, "application/json") << path;
    EXPECT_EQ(r.body.find("MISSING_TOKEN"), std::string::npos) << path << ": " << r.body;
  }
}

// One token pair on the node, the header a client sends, and the decision expected from the guard.
struct GuardCase {
  const char* name;
  std::string current;
  std::string previous;
  std::string header;  // empty: no header
  int status;
  std::string code;  // empty: passed to the handler
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, DecidesOnTheTokenPairOfTheMoment) {
  const GuardCase& c = GetParam();
  EdgeNode node;
  // Stored after the node was built, so the guard has to read the pair on each request and not
  // keep a copy from the start.
  node.config().Instance.Tokens.Store(config::TokenPair{c.current, c.previous});
  Reply r = node.Get("/v1/stats?server_id=s1", c.header);
  EXPECT_EQ(r.status, c.status);
  // The zero counts can only come from the stats handler, so this body proves that the request got
  // past the guard.
  if (c.code.empty()) {
    EXPECT_EQ(r.body, "{\"server_id\":\"s1\",\"total_logs\":0,\"total_players\":0}\n");
  } else {
    // A case with a code that is not in this table makes at() throw, so a new refusal code needs
    // its message added here.
    static const std::map<std::string, std::string> kMessages = {
        {"MISSING_TOKEN", "X-Zeve-Token header is required"},
        {"TOKEN_NOT_CONFIGURED", "Zeve token not configured"},
        {"INVALID_TOKEN", "Invalid edge token"}};
    EXPECT_EQ(r.body, errorBody(c.code, kMessages.at(c.code)));
  }
}

// The header is checked first: without one the answer is MISSING_TOKEN even if no token is
// configured. A previous token alone does not open the route; without a current one the answer is
// TOKEN_NOT_CONFIGURED even when the header matches the previous. After that the header must equal
// one of the two values in full: "cu", "curr", "CUR" and "c ur" all fail against "cur".
INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(GuardCase{"NoHeader", "cur", "", "", 401, "MISSING_TOKEN"},
                      GuardCase{"NoHeaderNoToken", "", "", "", 401, "MISSING_TOKEN"},
                      GuardCase{"NoTokenConfigured", "", "", "cur", 401, "TOKEN_NOT_CONFIGURED"},
                      GuardCase{"NoCurrentButPrevious", "", "old", "old", 401,
                                "TOKEN_NOT_CONFIGURED"},
                      GuardCase{"Current", "cur", "", "cur", 200, ""},
                      GuardCase{"CurrentWithPrevious", "cur", "old", "cur", 200, ""},
                      GuardCase{"Previous", "cur", "old", "old", 200, ""},
                      GuardCase{"Wrong", "cur", "old", "other", 401, "INVALID_TOKEN"},
                      GuardCase{"PrefixOfCurrent", "cur", "", "cu", 401, "INVALID_TOKEN"},
                      GuardCase{"CurrentPlusMore", "cur", "", "curr", 401, "INVALID_TOKEN"},
                      GuardCase{"OtherCase", "cur", "", "CUR", 401, "INVALID_TOKEN"},
                      GuardCase{"InnerBlank", "cur", "", "c ur", 401, "INVALID_TOKEN"},
                      GuardCase{"TwoRotationsOld", "cur", "old", "older", 401, "INVALID_TOKEN"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through two rotations. The pair holds only two values, so a token survives one rotation as
// the previous one and is refused after the next.
TEST(Guard, RotationTakesEffectAtOnce) {
  EdgeNode node;
  node.config().Instance.Tokens.Store(config::TokenPair{"t1", ""});
  EXPECT_EQ(node.Get("/v1/stats?server_id=s", "t1").status, 200);
  node.config().Instance.Tokens.Store(config::TokenPair{"t2", "t1"});
  EXPECT_EQ(node.Get("/v1/stats?server_id=s", "t2").status, 200);
  EXPECT_EQ(node.Get("/v1/stats?server_id=s", "t1").status, 200);
  // t2 moves to the previous place and t1 drops out, so t1 fails from the very next request while
  // t2 still works.
  node.config().Instance.Tokens.Store(config::TokenPair{"t3", "t2"});
  EXPECT_EQ(node.Get("/v1/stats?server_id=s", "t1").status, 401);
  EXPECT_EQ(node.Get("/v1/stats?server_id=s", "t2").status, 200);
}

TEST(Guard, TokensEqualComparesWholeValues) {
  EXPECT_TRUE(tokensEqual("abc", "abc"));
  EXPECT_TRUE(tokensEqual("", ""));
  EXPECT_FALSE(tokensEqual("abc", "abd"));
  EXPECT_FALSE(tokensEqual("abc", "abcd"));
  // The explicit length of 4 keeps the zero byte and the letter after it in the view. A comparison
  // that stopped at the zero would call the two equal.
  EXPECT_FALSE(tokensEqual(std::string_view("ab\0c", 4), std::string_view("ab\0d", 4)));
}

TEST(ErrorReply, EscapesMarkupAndLeavesOutAnEmptyCode) {
  net::Response r = replies::ErrorResponse(net::http::status::bad_request, "BAD", "a <b> & c");
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(r[net::http::field::content_type], "application/json");
  EXPECT_EQ(r.body(),
            "{\"error\":\"error\",\"code\":\"BAD\",\"message\":\"a \\u003cb\\u003e \\u0026 c\"}\n");
  // With an empty code the "code" key is left out altogether, not sent as an empty string.
  EXPECT_EQ(replies::ErrorResponse(net::http::status::bad_request, "", "m").body(),
            "{\"error\":\"error\",\"message\":\"m\"}\n");
}

}  // namespace
}  // namespace zeve::edge_api::testing
