// The updater's HTTP transport against real servers on loopback: the URL as given and no header
// of ours, every reply handed back whatever its status, redirects, the environment's proxy, and
// errors (not replies) when no reply arrives or the updater stops.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stop_token>
#include <thread>

#include "autoupdate/http_transport.hpp"
#include "partial_body_server.hpp"
#include "release_server.hpp"
#include "support/fake_backend.hpp"
#include "support/scoped_env.hpp"

namespace zeve::autoupdate {
namespace {

using testing::CannedReply;
using testing::PartialBodyServer;
using testing::ReleaseServer;

TEST(HttpTransport, AsksTheUrlAsGivenWithNoHeaderOfOurs) {
  ReleaseServer server;
  server.setCheckReply({200, R"({"version":"1.1.0"})", "application/json"});
  const std::string target =
      std::string(ReleaseServer::kCheckPath) + "?platform=linux&arch=amd64&current=1.0.0+dev";

  auto reply = HttpTransport().Get(server.url(target), {});

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"version":"1.1.0"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, target);
  // What the HTTP library needs and nothing else: no User-Agent, no header of the node's.
  EXPECT_EQ(seen[0].headerNames, (std::vector<std::string>{"Host", "Accept"}));
}

TEST(HttpTransport, HandsBackEveryReplyWhateverItsStatus) {
  ReleaseServer server;
  for (const CannedReply& canned : {CannedReply{204, "", ""}, CannedReply{404, "no such release\n"},
                                    CannedReply{500, "backend broke\n"}}) {
    SCOPED_TRACE(canned.status);
    server.setCheckReply(canned);
    auto reply = HttpTransport().Get(server.url(ReleaseServer::kCheckPath), {});
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, canned.status);
    EXPECT_EQ(reply->body, canned.body);
  }
}

TEST(HttpTransport, KeepsAReleaseLargerThanTheClientsUsualLimit) {
  ReleaseServer server;
  const std::string release(20u << 20, 'r');  // above the HTTP client's default 16 MiB
  server.setRelease({200, release});
  auto reply = HttpTransport().Get(server.url(ReleaseServer::kMovedPath), {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), release.size());
  EXPECT_TRUE(reply->body == release);
}

TEST(HttpTransport, FollowsTenRedirectsButNotEleven) {
  ReleaseServer server;
  auto ten = HttpTransport().Get(server.url("/hops?n=10"), {});
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = HttpTransport().Get(server.url("/hops?n=11"), {});
  ASSERT_FALSE(eleven) << "status " << eleven->status;
  EXPECT_NE(eleven.error().message().find("/hops?n=11"), std::string::npos)
      << eleven.error().message();
}

TEST(HttpTransport, GoesThroughTheEnvironmentsProxy) {
  ReleaseServer proxy;
  testsupport::ScopedEnv env;
  env.Set("http_proxy", proxy.baseURL()).Unset("no_proxy").Unset("NO_PROXY");
  // Nothing listens at the target itself: only the proxy can answer.
  const std::string target = "http://127.0.0.1:" + std::to_string(linktest::ClosedPort()) +
                             std::string(ReleaseServer::kCheckPath) + "?platform=linux";

  auto reply = HttpTransport().Get(target, {});

  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 204);
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, target);  // the absolute form a proxy receives
}

TEST(HttpTransport, NoReplyIsAnError) {
  const std::string target =
      "http://127.0.0.1:" + std::to_string(linktest::ClosedPort()) + "/releases/x";
  auto refused = HttpTransport().Get(target, {});
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_NE(refused.error().message().find(target), std::string::npos) << refused.error().message();
}

TEST(HttpTransport, TheTimeOutCoversTheBody) {
  PartialBodyServer server;  // the head arrives at once, the body never completes
  net::ClientOptions options = UpdateClientOptions();
  options.timeout = std::chrono::milliseconds(300);
  auto reply = HttpTransport(options).Get(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/releases/slow", {});
  ASSERT_FALSE(reply) << "status " << reply->status;
  EXPECT_TRUE(reply.error().Is(errc::kTimeout)) << reply.error().message();
}

TEST(HttpTransport, AStopAbortsTheExchangeInFlight) {
  ReleaseServer server;
  std::stop_source stop;
  std::jthread stopper([&] {
    // Once the request is at the server, which never answers it.
    if (server.waitForRequest(ReleaseServer::kHangPath)) stop.request_stop();
  });

  // With the full 30-second limit: only the stop can end this call early with errc::kCanceled.
  auto reply = HttpTransport().Get(server.url(ReleaseServer::kHangPath), stop.get_token());
  ASSERT_FALSE(reply) << "status " << reply->status;
  EXPECT_TRUE(reply.error().Is(errc::kCanceled)) << reply.error().message();

  // Already stopped: nothing is sent.
  auto after = HttpTransport().Get(server.url(ReleaseServer::kCheckPath), stop.get_token());
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(errc::kCanceled)) << after.error().message();
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zeve::autoupdate
