// The four bridge routes over real HTTP against a real store, with a stand-in backend that
// validates keys and records forwarded calls.
#include <gtest/gtest.h>

#include "bridge/bridge_node.hpp"
#include "db/testing.hpp"
#include "metrics/node_metrics.hpp"
#include "support/scoped_env.hpp"
#include "util/json_reader.hpp"
#include "util/time.hpp"

namespace zeve::bridge::testing {
namespace {

constexpr std::string_view kHeartbeat = "/v1/bridge/heartbeat";
constexpr std::string_view kDelta = "/v1/bridge/players/delta";
constexpr std::string_view kLogs = "/v1/bridge/logs";
constexpr std::string_view kCategories = "/v1/bridge/logs/categories";
constexpr std::string_view kKey = "key-1";

// Every test starts without a proxy (the operator's settings are the record's defaults).
void clearEnvironment(testsupport::ScopedEnv& env) {
  // A proxy setting inherited from the shell could divert the loopback calls between node and
  // backend, so both spellings of each variable are removed.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.Unset(name);
  }
}

std::string body(std::string_view serverId) {
  // The id is pasted in without escaping. A caller can therefore pass a JSON escape such as \t,
  // but a quote in the id would break the body.
  return "{\"serverId\":\"" + std::string(serverId) + "\"}";
}

// A node whose backend accepts kKey for server "srv".
class BridgeRoutes : public ::testing::Test {
 protected:
  BridgeRoutes() {
    // The backend member already exists at this point, but the node does not: node() builds it
    // later, when the proxy variables are gone.
    clearEnvironment(env_);
    backend_.AcceptKey(std::string(kKey), "srv");
  }
  // Built on first use, so a test can change the settings first.
  BridgeNode& node() {
    // The settings are copied into the node here, so a change to settings_ after the first call to
    // node() has no effect on the test.
    if (!node_) node_ = std::make_unique<BridgeNode>(backend_.Url(), settings_);
    return *node_;
  }

  testsupport::ScopedEnv env_;
  config::EnvironmentConfig settings_;
  FakeBackend backend_;
  // Declared last and so destroyed first: the node shuts down while the backend it forwards to is
  // still there.
  std::unique_ptr<BridgeNode> node_;
};

// Each refusal is tried on each of the four routes, which must answer alike. A wrong method is
// refused before the size of the body matters, as the oversized PUT shows, and the forwarded mark
// does not excuse a missing key.
TEST_F(BridgeRoutes, StepRefusals) {
  struct Route {
    std::string_view path;
    size_t limit;
  };
  // The limits are in bytes: 256 KiB for heartbeats and categories, 1 MiB for player deltas and 2
  // MiB for logs.
  const Route routes[] = {
      {kHeartbeat, 262144}, {kDelta, 1048576}, {kLogs, 2097152}, {kCategories, 262144}};
  struct Case {
    const char* name;
    std::string method;
    std::function<std::string(const Route&)> body;
    net::HeaderList headers;
    int status;
    std::string reply;
  };
  // Wraps a constant body as a function of the route, so that it fits the same field as the bodies
  // whose size depends on the route's limit.
  auto fixed = [](std::string b) { return [b](const Route&) { return b; }; };
  // The padding is blanks after a valid object, so size is the only thing wrong with this body.
  // Together with atLimit it pins the edge: a heartbeat of 262144 bytes passes and one of 262145
  // is refused.
  auto oversized = [](const Route& r) {
    std::string b = body("srv");
    b.resize(r.limit + 1, ' ');
    return b;
  };
  auto atLimit = [](const Route& r) {
    std::string b = body("srv");
    b.resize(r.limit, ' ');
    return b;
  };
  const net::HeaderList withKey{{"X-API-Key", std::string(kKey)}};
  const Case cases[] = {
      {"GET", "GET", fixed(""), withKey, 405,
       ErrorBody("METHOD_NOT_ALLOWED", "Only POST method is allowed")},
      {"PUT", "PUT", fixed(body("srv")), withKey, 405,
       ErrorBody("METHOD_NOT_ALLOWED", "Only POST method is allowed")},
      {"PUT past the limit", "PUT", oversized, withKey, 405,
       ErrorBody("METHOD_NOT_ALLOWED", "Only POST method is allowed")},
      {"empty body", "POST", fixed(""), withKey, 400,
       ErrorBody("INVALID_JSON", "Invalid request body: unexpected end of JSON input")},
      {"serverId as a number", "POST", fixed(R"({"serverId":5})"), withKey, 400,
       ErrorBody(
           "INVALID_JSON",
           "Invalid request body: json: cannot unmarshal into field serverId of type string")},
      {"past the limit", "POST", oversized, withKey, 400,
       ErrorBody("INVALID_JSON", "Invalid request body: http: request body too large")},
      {"blank serverId", "POST", fixed(body(" \\t ")), withKey, 400,
       ErrorBody("MISSING_SERVER_ID", "serverId is required")},
      {"null body", "POST", fixed("null"), withKey, 400,
       ErrorBody("MISSING_SERVER_ID", "serverId is required")},
      {"no key", "POST", fixed(body("srv")), {}, 401, ErrorBody("UNAUTHORIZED", "Missing API key")},
      {"blank key",
       "POST",
       fixed(body("srv")),
       {{"X-API-Key", "   "}},
       401,
       ErrorBody("UNAUTHORIZED", "Missing API key")},
      {"no key though forwarded",
       "POST",
       fixed(body("srv")),
       {{"X-Zeve-Forwarded", "1"}},
       401,
       ErrorBody("UNAUTHORIZED", "Missing API key")},
      {"unknown key",
       "POST",
       fixed(body("srv")),
       {{"X-API-Key", "other"}},
       401,
       ErrorBody("UNAUTHORIZED", "Invalid API key")},
      {"key of another server", "POST", fixed(body("srv2")), withKey, 401,
       ErrorBody("UNAUTHORIZED", "Invalid API key")},
      {"at the limit", "POST", atLimit, withKey, 200, ""},
  };
  for (const Route& route : routes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.path) + ": " + c.name);
      net::HeaderList headers = c.headers;
      headers.emplace_back("Content-Type", "application/json");
      Reply r = node().Call(c.method, route.path, c.body(route), headers);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.contentType, "application/json");
      // An empty expected reply skips the comparison. The accepted case needs this, since its body
      // differs from route to route and may carry the current time.
      if (!c.reply.empty()) {
        EXPECT_EQ(r.body, c.reply);
      }
    }
  }
}

// The log route counts each entry once: accepted, or refused under its refusal's label, the
// refusals the route's adapter gives before the handler (method, size) included.
TEST_F(BridgeRoutes, LogRouteCountsEachOutcomeUnderItsLabel) {
  using metrics::LogRefusal;
  std::string oversized = body("srv");
  // One byte more than the log route's limit of 2097152.
  oversized.resize(2097153, ' ');
  const net::HeaderList withKey{{"X-API-Key", std::string(kKey)}};
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    net::HeaderList headers;
    std::optional<LogRefusal> label;  // nullopt: accepted
  };
  const Case cases[] = {
      {"stored", "POST", body("srv"), withKey, std::nullopt},
      {"wrong method", "PUT", body("srv"), withKey, LogRefusal::kMethodNotAllowed},
      {"past the limit", "POST", oversized, withKey, LogRefusal::kInvalidJSON},
      {"blank serverId", "POST", body(" "), withKey, LogRefusal::kMissingServerID},
      {"no key", "POST", body("srv"), {}, LogRefusal::kUnauthorized},
  };
  // These counters belong to the whole process, and other tests add to them, so only the change
  // across a single call can be checked.
  const metrics::NodeMetrics& counted = metrics::Node();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t accepted = counted.bridgeLogsAccepted.Value();
    // One counter per refusal label, all read before the call.
    std::array<std::uint64_t, metrics::kLogRefusals> refused{};
    for (std::size_t i = 0; i < refused.size(); ++i)
      refused[i] = counted.bridgeLogsRefused.Value(i);
    net::HeaderList headers = c.headers;
    headers.emplace_back("Content-Type", "application/json");
    node().Call(c.method, kLogs, c.body, headers);
    EXPECT_EQ(counted.bridgeLogsAccepted.Value() - accepted, c.label ? 0u : 1u);
    // Looking at all labels, not just the expected one, catches an entry that is counted twice or
    // under a second label as well.
    for (std::size_t i = 0; i < refused.size(); ++i) {
      // A label's enum value doubles as its index among the refusal counters.
      const bool mine = c.label && static_cast<std::size_t>(*c.label) == i;
      EXPECT_EQ(counted.bridgeLogsRefused.Value(i) - refused[i], mine ? 1u : 0u) << i;
    }
  }
}

TEST_F(BridgeRoutes, HeartbeatIsAnsweredThenForwarded) {
  // The reply's time has whole seconds only, so the bounds around the call are taken in whole
  // seconds too; a finer lower bound could lie after the time in the reply.
  const int64_t before = Time::NowUTC().unixSeconds;
  Reply r = node().Post(
      kHeartbeat,
      R"({"serverId":"  SRV ","playerCount":0,"maxPlayers":null,"mapName":"gm_<x>","x":1})",
      "  key-1  ");
  const int64_t after = Time::NowUTC().unixSeconds;
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType, "application/json");
  auto reply = json::ParseFirst(r.body);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(r.body.back(), '\n');
  const auto& obj = reply->as_object();
  ASSERT_EQ(obj.size(), 3u);
  // The first 31 characters run up to the closing quote of "t". They fix the member order and the
  // compact spacing, which the parsed object cannot show.
  EXPECT_EQ(r.body.substr(0, 31), R"({"ok":true,"serverId":"srv","t")");
  auto t = ParseRFC3339(obj.at("t").as_string());
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(std::string(obj.at("t").as_string()).ends_with("Z"));
  EXPECT_GE(t->unixSeconds, before);
  EXPECT_LE(t->unixSeconds, after);

  // The node may answer before the backend has received the call, so the test has to wait for it
  // here.
  auto forwarded = backend_.WaitForForwarded(1);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].path, "/v1/bridge/heartbeat");
  EXPECT_EQ(forwarded[0].apiKey, "key-1");
  EXPECT_EQ(forwarded[0].forwardedHeader, "1");
  EXPECT_EQ(forwarded[0].contentType, "application/json");
  // The body is written anew from the decoded request: the id is trimmed and lower-cased, the null
  // maxPlayers and the unknown x are gone, and the player count of 0 stays.
  EXPECT_EQ(forwarded[0].body,
            R"({"serverId":"srv","playerCount":0,"mapName":"gm_\u003cx\u003e"})");
}

TEST_F(BridgeRoutes, DeltaIsAppliedAnsweredAndForwardedAsReceived) {
  // One player without an external id and a leave of somebody never seen: nothing applies.
  Reply r =
      node().Post(kDelta, R"({"serverId":"Srv","joined":[{"name":"x"}],"left":["ghost"]})", kKey);
  ASSERT_EQ(r.status, 200) << r.body;
  // Both counts are 0 because they report what was applied, not how many entries were sent.
  EXPECT_TRUE(r.body.starts_with(R"({"joined":0,"left":0,"ok":true,"serverId":"srv","t":")"))
      << r.body;

  r = node().Post(
      kDelta,
      R"({"serverId":"srv","joined":[{"externalId":"p1","name":"Ann","isVpn":true,"country":null}]})",
      kKey);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.body.starts_with(R"({"joined":1,"left":0,"ok":true,"serverId":"srv","t":")"))
      << r.body;
  r = node().Post(kDelta, R"({"serverId":"srv","left":["p1"," p1 "]})", kKey);
  // Both entries count: " p1 " is matched to p1 despite its spaces, and the second leave counts
  // although the first one in the same call names the same player.
  EXPECT_TRUE(r.body.starts_with(R"({"joined":0,"left":2,"ok":true,"serverId":"srv","t":")"))
      << r.body;

  auto players = node().db().QueryPlayers("srv", 10, 0);
  ASSERT_TRUE(players.has_value());
  // Only p1 has a record. The join without an id and the unknown leaver created none, and leaving
  // did not remove the record.
  EXPECT_EQ(players->size(), 1u);

  auto forwarded = backend_.WaitForForwarded(3);
  ASSERT_EQ(forwarded.size(), 3u);
  // The three calls may reach the backend in a different order than they were posted, so the
  // bodies are compared without regard to order.
  std::multiset<std::string> bodies;
  for (const auto& f : forwarded) {
    EXPECT_EQ(f.path, "/v1/bridge/players/delta");
    EXPECT_EQ(f.apiKey, "key-1");
    EXPECT_EQ(f.forwardedHeader, "1");
    bodies.insert(f.body);
  }
  // The backend gets the request rather than the outcome: entries that changed nothing are passed
  // on, " p1 " keeps its spaces, and only the server id is normalized.
  EXPECT_EQ(bodies,
            (std::multiset<std::string>{
                R"({"serverId":"srv","joined":[{"externalId":"","name":"x"}],"left":["ghost"]})",
                R"({"serverId":"srv","joined":[{"externalId":"p1","name":"Ann","isVpn":true}]})",
                R"({"serverId":"srv","left":["p1"," p1 "]})"}));
}

// A call marked as forwarded is acknowledged without a key check, a store write or another
// forward, which stops calls from circling between nodes. The mark is trimmed, so " 1 " works. The
// delta's counts are then just the list lengths, 3 joined and 1 left.
TEST_F(BridgeRoutes, ForwardedCallsAreOnlyAcknowledged) {
  struct Case {
    std::string_view path;
    std::string body;
    std::string header;
    int status;
    std::string replyStart;
  };
  const Case cases[] = {
      {kHeartbeat, body("Other"), " 1 ", 200, R"({"ok":true,"serverId":"other","t":")"},
      {kDelta,
       R"({"serverId":"other","joined":[{"externalId":"a"},{"externalId":"b"},{"externalId":"c"}],"left":["d"]})",
       "1", 200, R"({"joined":3,"left":1,"ok":true,"serverId":"other","t":")"},
      // Only "1" marks a forwarded call; on the log routes it means nothing.
      {kHeartbeat, body("other"), "true", 401, ErrorBody("UNAUTHORIZED", "Invalid API key")},
      {kDelta, body("other"), "2", 401, ErrorBody("UNAUTHORIZED", "Invalid API key")},
      {kLogs, body("other"), "1", 401, ErrorBody("UNAUTHORIZED", "Invalid API key")},
      {kCategories, body("other"), "1", 401, ErrorBody("UNAUTHORIZED", "Invalid API key")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with " + c.header);
    const int callsBefore = backend_.ValidationCalls();
    // The backend never accepts this key, so a 200 can only come from the forwarded mark.
    Reply r = node().Post(c.path, c.body, "not-a-key", {{"X-Zeve-Forwarded", c.header}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.replyStart)) << r.body;
    // An acknowledged call must not ask the backend at all, while a refused one must have asked
    // exactly once.
    EXPECT_EQ(backend_.ValidationCalls() - callsBefore, c.status == 200 ? 0 : 1);
  }
  auto players = node().db().QueryPlayers("other", 10, 0);
  ASSERT_TRUE(players.has_value());
  // The delta for "other" reported three joins, yet none of them may have reached the store.
  EXPECT_TRUE(players->empty());

  // A normal heartbeat afterwards is the only call that reaches the backend.
  ASSERT_EQ(node().Post(kHeartbeat, body("srv"), kKey).status, 200);
  auto forwarded = backend_.WaitForForwarded(1);
  ASSERT_EQ(forwarded.size(), 1u);
  // Had an acknowledged call been passed on, it would have been posted earlier and could appear
  // here. The bodies match exactly because body() writes the same compact form as the encoder.
  EXPECT_EQ(forwarded[0].body, body("srv"));
}

TEST_F(BridgeRoutes, ValidationIsCachedPerServerAndKey) {
  // The same key now fits two servers, which shows below that a confirmation covers one pair of
  // server and key, not the key alone.
  backend_.AcceptKey(std::string(kKey), "srv2");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(node().Post(kLogs, body("srv"), kKey).status, 200);
    EXPECT_EQ(node().Post(kCategories, body(" SRV "), " key-1 ").status, 200);
  }
  // Six calls cost one validation: the two routes share the cache, and " SRV " with " key-1 " is
  // reduced to the same pair before the lookup.
  EXPECT_EQ(backend_.ValidationCalls(), 1);
  EXPECT_EQ(node().Post(kHeartbeat, body("srv2"), kKey).status, 200);
  EXPECT_EQ(backend_.ValidationCalls(), 2);

  // Rejections are not cached; a backend failure refuses the call like a rejection.
  EXPECT_EQ(node().Post(kLogs, body("srv"), "wrong").status, 401);
  EXPECT_EQ(node().Post(kLogs, body("srv"), "wrong").status, 401);
  // Two confirmed pairs plus two rejections make 4; a remembered rejection would have left the
  // count at 3.
  EXPECT_EQ(backend_.ValidationCalls(), 4);
  backend_.FailValidationWith(500);
  // A server id not seen before is needed here, since a confirmed pair would be answered from the
  // cache and never meet the failure.
  Reply r = node().Post(kLogs, body("srv3"), kKey);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, ErrorBody("UNAUTHORIZED", "Invalid API key"));

  // Confirmed keys keep working from the cache while the backend is gone.
  backend_.Stop();
  EXPECT_EQ(node().Post(kLogs, body("srv"), kKey).status, 200);
  // This pair was never confirmed, so it needs the backend and is refused, although the key itself
  // is known for another server.
  EXPECT_EQ(node().Post(kLogs, body("srv4"), kKey).status, 401);
}

TEST(BridgeRoutesWithoutBackend, EmptyBackendUrlRefusesEveryKey) {
  testsupport::ScopedEnv env;
  clearEnvironment(env);
  // A base of blanks counts as empty. With nobody to ask, no key can be confirmed, and the routes
  // refuse the call instead of letting it through.
  BridgeNode node("  ");
  for (auto path : {kHeartbeat, kDelta, kLogs, kCategories}) {
    Reply r = node.Post(path, body("srv"), kKey);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, ErrorBody("UNAUTHORIZED", "Invalid API key"));
  }
}

TEST_F(BridgeRoutes, RateLimitPerServerAndKind) {
  // A refill so slow that no token comes back during the test.
  settings_.BridgeRates["heartbeat"].rps = 0.0001;
  settings_.BridgeRates["categories"].rps = 0.0001;
  backend_.AcceptKey(std::string(kKey), "srv2");
  // At 0.0001 tokens a second one token takes 10,000 seconds to return, so the four calls that
  // pass are the initial burst and the fifth finds nothing left.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(node().Post(kHeartbeat, body("srv"), kKey).status, 200);
  // The id is normalized before the limiter sees it, so another spelling of the same server does
  // not get a fresh allowance.
  Reply r = node().Post(kHeartbeat, body(" SRV "), kKey);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, ErrorBody("RATE_LIMITED", "Too many requests"));
  // Another server and another kind of call each have an allowance of their own, so both pass
  // while heartbeats for "srv" are exhausted.
  EXPECT_EQ(node().Post(kHeartbeat, body("srv2"), kKey).status, 200);
  EXPECT_EQ(node().Post(kDelta, body("srv"), kKey).status, 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(node().Post(kCategories, body("srv"), kKey).status, 200);
  EXPECT_EQ(node().Post(kCategories, body("srv"), kKey).status, 429);
  // Only the calls that passed the limiter were forwarded: 4 + 1 heartbeats and 1 delta.
  EXPECT_EQ(backend_.WaitForForwarded(6).size(), 6u);
}

TEST_F(BridgeRoutes, RateLimiterOff) {
  settings_.RateLimit = false;
  // A rate of 0 must not matter once the limiter is off. Ten calls go well past the burst of four
  // that the limited test allows.
  settings_.BridgeRates["heartbeat"].rps = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(node().Post(kHeartbeat, body("srv"), kKey).status, 200);
}

TEST_F(BridgeRoutes, LogRepliesAndRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  // ts must be a JSON integer, so a fraction and a quoted number are both refused. 300000000000
  // fits an int64 but, taken as seconds, falls after the year 9999, and it gets a message of its
  // own.
  const Case cases[] = {
      {R"({"serverId":" SRV ","extra":{"message":"hi"}})", 200,
       "{\"ok\":true,\"serverId\":\"srv\"}\n"},
      {R"({"serverId":"srv","ts":1.5})", 400,
       ErrorBody("INVALID_JSON",
                 "Invalid request body: json: cannot unmarshal into field ts of type int64")},
      {R"({"serverId":"srv","ts":"1700000000"})", 400,
       ErrorBody("INVALID_JSON",
                 "Invalid request body: json: cannot unmarshal into field ts of type int64")},
      {R"({"serverId":"srv","ts":300000000000})", 400,
       ErrorBody("INVALID_JSON", "Invalid request body: json: ts out of range")},
      {R"({"serverId":"srv","extra":[1]})", 400,
       ErrorBody(
           "INVALID_JSON",
           "Invalid request body: json: cannot unmarshal array into field extra of type object")},
  };
  for (const Case& c : cases) {
    Reply r = node().Post(kLogs, c.body, kKey);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // A null ts is accepted like an absent one, and the category does not show up in the reply.
  Reply r = node().Post(kCategories, R"({"serverId":"Srv","category":"Chat","ts":null})", kKey);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"logsEnabled\":true,\"ok\":true,\"serverId\":\"srv\"}\n");
  // The categories route refuses a ts of the wrong type with the same message as the log route,
  // although its reply makes no use of the time.
  r = node().Post(kCategories, R"({"serverId":"srv","ts":"1"})", kKey);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            ErrorBody("INVALID_JSON",
                      "Invalid request body: json: cannot unmarshal into field ts of type int64"));
  // Nothing of the log routes is forwarded.
  ASSERT_EQ(node().Post(kHeartbeat, body("srv"), kKey).status, 200);
  EXPECT_EQ(backend_.WaitForForwarded(1).size(), 1u);
  EXPECT_EQ(backend_.Forwarded()[0].path, "/v1/bridge/heartbeat");
}

// Each entry goes through HTTP and the log writer; the stored row shows the derived fields.
// A server id with upper-case letters beyond ASCII has one form everywhere: the key validation,
// the replies, the forwarded body, the player records and the log records.
TEST_F(BridgeRoutes, ServerIdIsLowerCasedTheSameWayEverywhere) {
  const std::string lower = "srv-\u00e4\u00f6-1";
  backend_.AcceptKey(std::string(kKey), lower);  // the backend knows only the lower-case form

  Reply delta = node().Post(
      kDelta, R"({"serverId":" SRV-\u00c4\u00d6-1 ","joined":[{"externalId":"p1"}]})", kKey);
  // Lower-casing ASCII letters alone would send the backend an id it does not know, and the call
  // would end in a 401.
  ASSERT_EQ(delta.status, 200) << delta.body;
  EXPECT_NE(delta.body.find("\"serverId\":\"" + lower + "\""), std::string::npos) << delta.body;
  Reply log = node().Post(kLogs, R"({"serverId":"SRV-\u00c4\u00d6-1","extra":{"msg":"m"}})", kKey);
  ASSERT_EQ(log.status, 200) << log.body;

  ASSERT_TRUE(node().db().FlushLogs().has_value());
  // The lookup uses the lower-case form, so a record saved under any other spelling would be
  // missing from the result.
  auto players = node().db().QueryPlayers(lower, 10, 0);
  ASSERT_TRUE(players.has_value());
  EXPECT_EQ(players->size(), 1u);
  auto logs = node().db().QueryLogs(lower, 10, 0, "", "", "");
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().ServerId, lower);

  auto forwarded = backend_.WaitForForwarded(1);
  ASSERT_EQ(forwarded.size(), 1u);
  // The id is searched for as plain UTF-8, so the forwarded body must carry the letters unescaped.
  EXPECT_NE(forwarded[0].body.find("\"serverId\":\"" + lower + "\""), std::string::npos)
      << forwarded[0].body;
}

TEST_F(BridgeRoutes, LogEntriesAreStoredWithDerivedFields) {
  struct Case {
    const char* body;
    db::LogRow want;  // Id, ServerId and LoggedAt checked apart
  };
  // Builds the expected row from the derived columns only; the columns left empty here are checked
  // on their own in the loop below.
  auto row = [](std::string category, std::string module, std::string moduleKey,
                std::string message, std::string level, std::string source, std::string actor,
                std::string addon = {}) {
    db::LogRow r;
    r.Category = std::move(category);
    r.Module = std::move(module);
    r.ModuleKey = std::move(moduleKey);
    r.Message = std::move(message);
    r.Level = std::move(level);
    r.Source = std::move(source);
    r.ActorExternalId = std::move(actor);
    r.Addon = std::move(addon);
    return r;
  };
  // ts values one apart keep the listing order (newest first) known.
  const Case cases[] = {
      {R"({"serverId":"srv","ts":1700000001})",
       row("General", "general", "General_general", "", "", "", "")},
      {R"({"serverId":"srv","ts":1700000002,"extra":{"category":"","module":"Chat"},"meta":{"category":"Admin"}})",
       row("General", "Chat", "General_Chat", "", "", "", "")},
      {R"({"serverId":"srv","ts":1700000003,"extra":{"message":null,"msg":"hello","level":"","steamId":1000000},"meta":{"level":"warn","source":"rcon"}})",
       row("General", "general", "General_general", "<nil>", "warn", "rcon", "1e+06")},
      {R"({"serverId":"srv","ts":1700000004,"addon":" a ","module":"mk","extra":{"flag":"ERROR","text":"t","externalId":"","uid":"U"},"meta":{"category":"Admin","module":"Bans"}})",
       row("Admin", "Bans", "mk", "t", "ERROR", "", "U", "a")},
  };
  // All entries are posted before anything is read, so that the listing can be compared as a
  // whole.
  for (const Case& c : cases) ASSERT_EQ(node().Post(kLogs, c.body, kKey).status, 200) << c.body;
  ASSERT_TRUE(node().db().FlushLogs().has_value());
  auto rows = node().db().QueryLogs("srv", 10, 0, "", "", "");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The listing is newest first while the cases run from oldest to newest, so the index is
    // mirrored: of four rows, case 0 is found at index 3.
    const db::LogRow& got = (*rows)[std::size(cases) - 1 - i];
    const db::LogRow& want = cases[i].want;
    SCOPED_TRACE(cases[i].body);
    EXPECT_EQ(got.ServerId, "srv");
    EXPECT_EQ(got.Id.size(), 32u);
    // 1700000000 is 22:13:20 UTC, so the entries fall on seconds 21 to 24. Each case's ts must be
    // 1700000000 plus its position counted from one, and the single digit appended here allows no
    // more than nine cases.
    EXPECT_EQ(got.LoggedAt, "2023-11-14T22:13:2" + std::to_string(i + 1) + "Z");
    EXPECT_EQ(got.Category, want.Category);
    EXPECT_EQ(got.Module, want.Module);
    EXPECT_EQ(got.ModuleKey, want.ModuleKey);
    EXPECT_EQ(got.Message, want.Message);
    EXPECT_EQ(got.Level, want.Level);
    EXPECT_EQ(got.Source, want.Source);
    EXPECT_EQ(got.ActorExternalId, want.ActorExternalId);
    EXPECT_EQ(got.Addon, want.Addon);
  }
}

// A log call is answered only once its entry is stored: it is readable at once, with no flush.
TEST_F(BridgeRoutes, LogCallIsAnsweredOnlyOnceItsEntryIsStored) {
  settings_.RateLimit = false;
  for (int i = 1; i <= 3; ++i) {
    Reply r = node().Post(kLogs, body("srv"), kKey);
    ASSERT_EQ(r.status, 200) << r.body;
    // Counting after each reply, not once after the loop, catches an entry that is still waiting
    // in the queue when its own answer goes out.
    auto count = node().db().CountLogs("srv", "", "", "");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, i);
  }
}

// With the log queue full, log calls are refused with BACKPRESSURE (and lose nothing they
// acknowledged) while category announcements still pass.
TEST_F(BridgeRoutes, FullLogQueueAnswersBackpressure) {
  // The limiter answers 429 as well, so it is switched off to leave the full queue as the only
  // source of that status.
  settings_.RateLimit = false;
  // This entry has to be acknowledged before the writer is held, because a log call is answered
  // only once its entry is stored.
  Reply before = node().Post(kLogs, body("srv"), kKey);
  ASSERT_EQ(before.status, 200) << before.body;

  // From here on nothing leaves the queue, so each accepted filler uses up a place for good.
  db::testing::HoldLogWrites(node().db(), true);
  db::ServerLog filler;
  filler.ServerId = "filler";
  filler.LoggedAt = Time{1700000000, 0, 0};
  filler.CreatedAt = filler.LoggedAt;
  int queued = 0;
  for (; queued < 10000; ++queued) {
    filler.Id = std::to_string(queued);
    // The fillers go straight to the store, since a call over HTTP would wait for the held writer.
    // The refused offer leaves the loop before the increment, so queued counts accepted entries
    // only.
    if (!db::testing::InsertServerLog(node().db(), filler)) break;
  }
  // Without this check a queue that never fills would end the loop at its bound, and the
  // assertions below would fail for a misleading reason.
  ASSERT_LT(queued, 10000) << "the log queue never filled";

  Reply r = node().Post(kLogs, body("srv"), kKey);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, ErrorBody("BACKPRESSURE", "Log ingestion overloaded, retry later"));
  // An announcement puts nothing in the log queue, so a full queue must not hold it up.
  Reply c = node().Post(kCategories, body("srv"), kKey);
  EXPECT_EQ(c.status, 200);

  // The writer has to run again before the flush, which waits for queued entries to be written.
  db::testing::HoldLogWrites(node().db(), false);
  ASSERT_TRUE(node().db().FlushLogs().has_value());
  auto count = node().db().CountLogs("srv", "", "", "");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 1);  // the acknowledged call only
  auto fillers = node().db().CountLogs("filler", "", "", "");
  ASSERT_TRUE(fillers.has_value());
  // Each filler the queue accepted must reach the store after the release, and the refused one
  // must not.
  EXPECT_EQ(*fillers, queued);
}

}  // namespace
}  // namespace zeve::bridge::testing
