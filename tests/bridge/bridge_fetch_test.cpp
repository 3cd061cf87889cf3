// The bridge key validator built the way NewBridgeService builds it: its backend calls go
// through the async HTTP client to a stand-in backend on a loopback port.
#include <gtest/gtest.h>

#include <atomic>

#include "bridge/auth.hpp"
#include "bridge/service.hpp"
#include "bridge_test_support.hpp"
#include "net/server.hpp"

namespace zeve::bridge::testing {
namespace {

struct Backend {
  std::unique_ptr<net::Server> server;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server->Port()); }
};

// Confirms the key "good" for any server id, rejects every other key with 401.
Backend startBackend() {
  Backend b;
  net::Router router;
  auto calls = b.calls;
  EXPECT_TRUE(router.Handle(
      "/v1/bridge/ingest-url", [calls](net::Request& req) -> boost::asio::awaitable<net::Response> {
        ++*calls;
        if (req.Header("X-API-Key") != "good") {
          co_return net::MakeResponse(net::http::status::unauthorized, "application/json", "{}");
        }
        const std::string query = req.rawQuery;  // serverId=<id>
        co_return net::MakeResponse(
            net::http::status::ok, "application/json",
            "{\"ok\":true,\"serverId\":\"" + query.substr(query.find('=') + 1) + "\"}");
      }));
  net::ServerOptions options;
  options.threads = 1;
  b.server = std::make_unique<net::Server>(std::move(router), options);
  EXPECT_TRUE(b.server->Start("127.0.0.1", 0));
  return b;
}

TEST(BridgeAuthFetch, ValidatorAsksTheBackendThroughTheClient) {
  ScopedEnv env;
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.Unset(proxy);
  Backend backend = startBackend();
  BridgeAuthOptions options;
  const std::string url = backend.Url();
  options.backendUrl = [url] { return url; };
  net::ClientOptions clientOptions;
  clientOptions.timeout = kBridgeAuthTimeout;
  options.fetch = bridgeAuthFetchOver(net::HttpClient(clientOptions));
  BridgeAuthValidator validator(std::move(options));

  auto confirmed = RunToCompletion(validator.Validate("srv-1", "good"));
  ASSERT_TRUE(confirmed) << confirmed.error().message();
  EXPECT_TRUE(*confirmed);
  auto rejected = RunToCompletion(validator.Validate("srv-1", "bad"));
  ASSERT_TRUE(rejected) << rejected.error().message();
  EXPECT_FALSE(*rejected);
  EXPECT_EQ(backend.calls->load(), 2);

  (void)backend.server->Shutdown(std::chrono::seconds(5));
  // No reply at all is an error, not a rejection.
  auto unreachable = RunToCompletion(validator.Validate("srv-2", "good"));
  EXPECT_FALSE(unreachable);
}

}  // namespace
}  // namespace zeve::bridge::testing
