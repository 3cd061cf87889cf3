// The forwarding call: its URL, its body written back from the decoded request, its headers.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bodies.hpp"
#include "bridge/bridge_node.hpp"
#include "bridge/forward.hpp"

namespace zeve::bridge {
namespace {

TEST(BridgeForward, Urls) {
  struct Case {
    const char* backendUrl;
    const char* subPath;
    const char* want;  // nullptr: nothing is sent
  };
  const Case cases[] = {
      {"http://backend:4000", "heartbeat", "http://backend:4000/v1/bridge/heartbeat"},
      {"  https://b.example/// ", "players/delta", "https://b.example/v1/bridge/players/delta"},
      {"https://b.example/api/", "/heartbeat", "https://b.example/api/v1/bridge/heartbeat"},
      {"https://b.example/api//?z=1&a=2#frag", "heartbeat",
       "https://b.example/api/v1/bridge/heartbeat?z=1&a=2"},
      {"http://b/p%20q", "heartbeat", "http://b/p%20q/v1/bridge/heartbeat"},
      {"", "heartbeat", nullptr},
      {" / ", "heartbeat", nullptr},
      {"http://[::1", "heartbeat", nullptr},
      {"ftp://b", "heartbeat", nullptr},
      {"backend.example", "heartbeat", nullptr},
  };
  for (const auto& c : cases) {
    auto url = BridgeForwardUrl(c.backendUrl, c.subPath);
    if (c.want == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.backendUrl << " gave " << url.value_or("");
    } else {
      ASSERT_TRUE(url.has_value()) << c.backendUrl << ": " << url.error().message();
      EXPECT_EQ(*url, c.want);
    }
  }
}

// Decoding and encoding run back to back, so a row pins what survives the trip. Members leave in a
// fixed order whatever order they came in; null and unknown members vanish, while 0 and "" count
// as values and stay.
TEST(BridgeForward, HeartbeatBodies) {
  struct Case {
    const char* received;
    const char* forwarded;
  };
  const Case cases[] = {
      {R"({"serverId":"myserver"})", R"({"serverId":"myserver"})"},
      {R"({"serverId":"s","playerCount":0})", R"({"serverId":"s","playerCount":0})"},
      {R"({"serverId":"s","playerCount":null,"maxPlayers":null,"addon":null})",
       R"({"serverId":"s"})"},
      {R"({"gameVersion":"1<2","mapName":"","maxPlayers":-3,"playerCount":7,"addon":"a","serverId":"s","x":1})",
       R"({"serverId":"s","addon":"a","playerCount":7,"maxPlayers":-3,"mapName":"","gameVersion":"1\u003c2"})"},
  };
  for (const auto& c : cases) {
    auto in = ReadBridgeHeartbeat(c.received);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(EncodeForwardedHeartbeat(*in), c.forwarded) << c.received;
  }
}

// An empty or null list is left out of the forwarded body, but a null inside a list keeps its
// place: it becomes "" among the leavers and a player with an empty externalId among the joiners.
// Ids keep their outer spaces here, so " b " goes on as received.
TEST(BridgeForward, DeltaBodies) {
  struct Case {
    const char* received;
    const char* forwarded;
  };
  const Case cases[] = {
      {R"({"serverId":"s"})", R"({"serverId":"s"})"},
      {R"({"serverId":"s","joined":[],"left":null})", R"({"serverId":"s"})"},
      {R"({"serverId":"s","left":["a",null," b "]})", R"({"serverId":"s","left":["a",""," b "]})"},
      {R"({"serverId":"s","joined":[{"name":"no id"},null]})",
       R"({"serverId":"s","joined":[{"externalId":"","name":"no id"},{"externalId":""}]})"},
      {R"({"left":["x"],"joined":[{"isp":"i","countryCode":"DE","country":"","isVpn":false,"name":null,"externalId":" e "}],"serverId":"s"})",
       R"({"serverId":"s","joined":[{"externalId":" e ","isVpn":false,"country":"","countryCode":"DE","isp":"i"}],"left":["x"]})"},
  };
  for (const auto& c : cases) {
    auto in = ReadBridgePlayersDelta(c.received);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(EncodeForwardedDelta(*in), c.forwarded) << c.received;
  }
}

TEST(BridgeForward, RequestHeaders) {
  auto request = BuildBridgeForwardRequest("http://b", "heartbeat", "  key  ", "{}");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "http://b/v1/bridge/heartbeat");
  EXPECT_EQ(request->body, "{}");
  // Comparing the whole list also pins the header order and rules out further headers. The key has
  // lost its outer spaces by now.
  EXPECT_EQ(request->headers, (net::HeaderList{{"Content-Type", "application/json"},
                                               {"X-API-Key", "key"},
                                               {"X-Zeve-Forwarded", "1"}}));
  EXPECT_FALSE(BuildBridgeForwardRequest("", "heartbeat", "key", "{}").has_value());
  // A line break inside the key would end the header line and begin another one, so no request is
  // built at all.
  EXPECT_FALSE(BuildBridgeForwardRequest("http://b", "heartbeat", "k\r\nX: 1", "{}").has_value());
}

// The URL is remembered per base and sub-path; a changed base is never answered from memory.
TEST(BridgeForward, RequestUrlFollowsTheBase) {
  struct Case {
    const char* base;
    const char* subPath;
    const char* want;
  };
  const Case cases[] = {
      {"http://a", "heartbeat", "http://a/v1/bridge/heartbeat"},
      {"http://b/x", "heartbeat", "http://b/x/v1/bridge/heartbeat"},
      {"http://a", "players/delta", "http://a/v1/bridge/players/delta"},
      {"http://a", "heartbeat", "http://a/v1/bridge/heartbeat"},
      {"http://c", "players/delta", "http://c/v1/bridge/players/delta"},
      {"http://b/x", "heartbeat", "http://b/x/v1/bridge/heartbeat"},
      {"", "heartbeat", nullptr},
      {"http://b/x", "heartbeat", "http://b/x/v1/bridge/heartbeat"},
  };
  for (const auto& c : cases) {
    auto request = BuildBridgeForwardRequest(c.base, c.subPath, "k", "{}");
    if (c.want == nullptr) {
      EXPECT_FALSE(request.has_value()) << c.base;
    } else {
      ASSERT_TRUE(request.has_value()) << c.base;
      EXPECT_EQ(request->url, c.want);
    }
  }
}

TEST(BridgeForward, GateCapsCallsInFlight) {
  ForwardGate gate(2);
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_TRUE(gate.TryEnter());
  // The refused entry takes no place: the count in flight stays at 2 and only the drop count
  // rises.
  EXPECT_FALSE(gate.TryEnter());
  EXPECT_EQ(gate.InFlight(), 2);
  EXPECT_EQ(gate.Dropped(), 1u);
  gate.Leave();
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_EQ(gate.Dropped(), 1u);
}

// A call past the cap is not sent; the place comes back when the backend answers.
TEST(BridgeForward, CallsPastTheCapAreNotSent) {
  testing::FakeBackend backend;
  // The hold is set before the first call, so that call keeps the only place until the backend is
  // released.
  backend.HoldForwards(true);
  net::HttpClient client;
  ForwardGate gate(1);
  EXPECT_TRUE(ForwardBridge(client, backend.Url(), "heartbeat", "k", R"({"serverId":"a"})", gate));
  ASSERT_EQ(backend.WaitForForwarded(1).size(), 1u);
  EXPECT_FALSE(ForwardBridge(client, backend.Url(), "heartbeat", "k", R"({"serverId":"b"})", gate));
  EXPECT_EQ(gate.Dropped(), 1u);
  // Polls for about 10 seconds at most (1000 rounds of 10 ms) and returns what is still in flight,
  // so a timeout shows up as a nonzero count.
  auto waitUntilAnswered = [&] {
    for (int i = 0; i < 1000 && gate.InFlight() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gate.InFlight();
  };
  backend.HoldForwards(false);
  ASSERT_EQ(waitUntilAnswered(), 0);
  EXPECT_TRUE(ForwardBridge(client, backend.Url(), "heartbeat", "k", R"({"serverId":"c"})", gate));
  // Two arrivals, not three: the refused call "b" was neither sent nor queued for later.
  auto forwarded = backend.WaitForForwarded(2);
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_EQ(forwarded[0].body, R"({"serverId":"a"})");
  EXPECT_EQ(forwarded[1].body, R"({"serverId":"c"})");
  EXPECT_EQ(waitUntilAnswered(), 0);
  // With no usable base there is nothing to send, and the call must not leave its place in the
  // gate occupied.
  EXPECT_FALSE(ForwardBridge(client, "", "heartbeat", "k", "{}", gate));
  EXPECT_EQ(gate.InFlight(), 0);
}

}  // namespace
}  // namespace zeve::bridge
