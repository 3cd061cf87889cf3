// BuildRouter: the two services and the route table.
#include "routes/router.hpp"

#include <exception>
#include <utility>

#include "bridge/service.hpp"
#include "edge_api/service.hpp"
#include "edge_api/zeve_auth.hpp"

namespace zeve::routes {
namespace {

using bridge::BridgeService;
using edge_api::EdgeService;

template <typename Service>
struct RouteEntry {
  std::string_view path;
  typename Service::Reply (Service::*method)(net::Request&);
};

// Every route but "/health" lives under this prefix.
constexpr std::string_view kPrefix = "/v1";

// Behind the edge token.
constexpr RouteEntry<EdgeService> kEdgeRoutes[] = {
    {"/players", &EdgeService::handleGetPlayers},
    {"/players/batch", &EdgeService::handleBatchPlayers},
    {"/logs", &EdgeService::handleGetLogs},
    {"/logs/batch", &EdgeService::handleBatchLogs},
    {"/stats", &EdgeService::handleGetStats},
    {"/samples/batch", &EdgeService::handleBatchSamples},
    {"/cleanup", &EdgeService::handleCleanup},
};

// Open at the router: the bridge routes check their API key inside.
constexpr RouteEntry<BridgeService> kBridgeRoutes[] = {
    {"/bridge/heartbeat", &BridgeService::handleBridgeHeartbeat},
    {"/bridge/players/delta", &BridgeService::handleBridgePlayersDelta},
    {"/bridge/logs", &BridgeService::handleBridgeLogs},
    {"/bridge/logs/categories", &BridgeService::handleBridgeLogCategories},
};

template <typename Service>
net::Handler route(const std::shared_ptr<Service>& service,
                   typename Service::Reply (Service::*method)(net::Request&)) {
  return [service, method](net::Request& req) { return ((*service).*method)(req); };
}

// Registers each entry under kPrefix with the options optionsFor gives its full path.
template <typename Service, std::size_t N, typename OptionsFor>
Status handleAll(net::Router& router, const std::shared_ptr<Service>& service,
                 const RouteEntry<Service> (&entries)[N], OptionsFor optionsFor) {
  for (const RouteEntry<Service>& entry : entries) {
    std::string path = std::string(kPrefix) + std::string(entry.path);
    net::RouteOptions routeOptions = optionsFor(path);
    if (auto s = router.Handle(path, route(service, entry.method), std::move(routeOptions)); !s) {
      return Fail("failed to register route", s.error());
    }
  }
  return {};
}

}  // namespace

Result<net::Router> BuildRouter(db::Database& db, const config::Config& cfg,
                                RouterOptions options) {
  try {
    auto edge = edge_api::NewEdgeService(db, cfg, std::move(options.edgeStoreWork));
    if (!edge) return Fail(std::move(edge.error()));
    auto bridge = bridge::NewBridgeService(db, cfg, std::move(options.bridgeStoreWork));
    if (!bridge) return Fail(std::move(bridge.error()));

    net::Router router;
    if (auto s = router.Handle("/health", route(*edge, &EdgeService::handleHealth)); !s) {
      return Fail("failed to register route", s.error());
    }
    // The guard answers from the header block, before the body is read.
    auto guarded = [&cfg](std::string_view) { return edge_api::GuardedRouteOptions(cfg); };
    if (auto s = handleAll(router, *edge, kEdgeRoutes, guarded); !s) return Fail(s.error());
    if (auto s = handleAll(router, *bridge, kBridgeRoutes, bridge::bridgeRouteOptions); !s) {
      return Fail(s.error());
    }
    return router;
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build router: ") + e.what());
  }
}

}  // namespace zeve::routes
