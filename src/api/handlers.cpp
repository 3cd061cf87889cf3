// NewHandler: the outgoing clients, the bridge validator and limiter, the route table; and the
// open health route.
#include "api/handlers.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "api/response.hpp"
#include "api/zeve_auth.hpp"
#include "util/json_writer.hpp"

namespace zeve::api {
namespace {

using Method = Handler::Reply (Handler::*)(net::Request&);

struct RouteEntry {
  std::string_view path;
  Method method;
  bool guarded;  // behind the edge token; the bridge routes check their API key inside
};

// Workers for the edge routes' store calls: a long clean-up occupies one, the other stays free.
constexpr std::size_t kEdgeStoreWorkers = 2;

// Every route but "/health" lives under this prefix; registered in this order.
constexpr std::string_view kPrefix = "/v1";
constexpr RouteEntry kRoutes[] = {
    {"/players", &Handler::handleGetPlayers, true},
    {"/players/batch", &Handler::handleBatchPlayers, true},
    {"/logs", &Handler::handleGetLogs, true},
    {"/logs/batch", &Handler::handleBatchLogs, true},
    {"/bridge/heartbeat", &Handler::handleBridgeHeartbeat, false},
    {"/bridge/players/delta", &Handler::handleBridgePlayersDelta, false},
    {"/bridge/logs", &Handler::handleBridgeLogs, false},
    {"/bridge/logs/categories", &Handler::handleBridgeLogCategories, false},
    {"/stats", &Handler::handleGetStats, true},
    {"/samples/batch", &Handler::handleBatchSamples, true},
    {"/cleanup", &Handler::handleCleanup, true},
};

net::Handler route(const std::shared_ptr<Handler>& h, Method method) {
  return [h, method](net::Request& req) { return ((*h).*method)(req); };
}

// The client's own time-out (kBridgeAuthTimeout) bounds the call, the same the validator asks
// for in request.timeout.
boost::asio::awaitable<Result<BridgeAuthReply>> fetchBridgeAuth(net::HttpClient client,
                                                                BridgeAuthRequest request) {
  net::ClientRequest call(std::move(request.method), std::move(request.url),
                          std::move(request.headers), std::move(request.body));
  Result<net::ClientResponse> reply = co_await client.AsyncDo(std::move(call));
  if (!reply) co_return Fail(std::move(reply.error()));
  co_return BridgeAuthReply{reply->status, std::move(reply->body)};
}

}  // namespace

BridgeAuthFetch bridgeAuthFetchOver(net::HttpClient client) {
  // Not a coroutine itself: each call's frame owns a copy of the (cheap to copy) client.
  return [client = std::move(client)](BridgeAuthRequest request) {
    return fetchBridgeAuth(client, std::move(request));
  };
}

Result<net::Router> NewHandler(db::Database& db, config::Config& cfg, crypto::Manager& keys,
                              HandlerOptions options) {
  try {
    net::ClientOptions forwardOptions;
    forwardOptions.timeout = kForwardTimeout;
    forwardOptions.verifyTls = cfg.Backend.TLSVerify;
    forwardOptions.useEnvironmentProxy = false;
    net::HttpClient forwardClient(std::move(forwardOptions));

    net::ClientOptions authOptions;
    authOptions.timeout = kBridgeAuthTimeout;
    authOptions.verifyTls = true;
    authOptions.useEnvironmentProxy = true;
    BridgeAuthOptions validatorOptions;
    validatorOptions.backendUrl = [&cfg] { return cfg.Backend.URL; };
    validatorOptions.fetch = bridgeAuthFetchOver(net::HttpClient(std::move(authOptions)));
    std::unique_ptr<BridgeAuthValidator> validator =
        NewBridgeAuthValidator(std::move(validatorOptions));

    std::unique_ptr<BridgeRateLimiter> limiter = NewBridgeRateLimiter();

    if (!options.edgeStoreWork) {
      options.edgeStoreWork = std::make_shared<util::WorkerPool>(kEdgeStoreWorkers);
    }
    if (!options.bridgeStoreWork) {
      options.bridgeStoreWork =
          std::make_shared<util::WorkerPool>(std::thread::hardware_concurrency());
    }
    auto handler = std::shared_ptr<Handler>(
        new Handler{db, cfg, keys, std::move(validator), std::move(limiter),
                    std::move(forwardClient), std::move(options.edgeStoreWork),
                    std::move(options.bridgeStoreWork)});

    net::Router router;
    if (auto s = router.Handle("/health", route(handler, &Handler::handleHealth)); !s) {
      return Fail("failed to register route", s.error());
    }
    for (const RouteEntry& entry : kRoutes) {
      std::string path = std::string(kPrefix) + std::string(entry.path);
      net::Handler h = route(handler, entry.method);
      // The guard answers from the header block, before the body is read.
      net::RouteOptions routeOptions =
          entry.guarded ? GuardedRouteOptions(cfg) : bridgeRouteOptions(path);
      if (auto s = router.Handle(path, std::move(h), std::move(routeOptions)); !s) {
        return Fail("failed to register route", s.error());
      }
    }
    return router;
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build edge api handler: ") + e.what());
  }
}

Handler::Reply Handler::handleHealth(net::Request&) {
  json::Writer w;
  w.BeginObject()
      .Member("instanceId", config.Instance.ID)
      .Member("status", "healthy")
      .Member("version", "1.0.0")
      .EndObject();
  co_return JSONResponse(net::http::status::ok, w.Take());
}

}  // namespace zeve::api
