// The bridge routes game servers call: the BridgeService they share (store, configuration, key
// validator, rate limiter, forwarding client, store workers) and NewBridgeService, which builds it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string_view>

#include "bridge/auth.hpp"
#include "bridge/rate_limit.hpp"
#include "config/config.hpp"
#include "db/database.hpp"
#include "net/http_client.hpp"
#include "net/request.hpp"
#include "net/router.hpp"
#include "util/error.hpp"
#include "util/worker_pool.hpp"

namespace zeve::bridge {

// Overall time-outs of the two outgoing clients built by NewBridgeService.
inline constexpr std::chrono::seconds kBridgeAuthTimeout{4};
inline constexpr std::chrono::seconds kForwardTimeout{6};

// Built once by NewBridgeService and shared by every bridge request task; the router keeps it
// alive. The store and configuration are the caller's and must outlive the router.
struct BridgeService {
  db::Database& db;
  const config::Config& config;
  std::unique_ptr<BridgeAuthValidator> bridgeAuth;
  std::unique_ptr<BridgeRateLimiter> bridgeLimiter;
  // Forwards bridge calls to the backend: 6 s, no proxy, TLS verification per Backend.TLSVerify.
  net::HttpClient forwardClient;
  // The store calls of the bridge routes (short ones, kept apart from the edge routes' workers so
  // a long edge call never delays them).
  std::shared_ptr<util::WorkerPool> bridgeStoreWork;

  using Reply = boost::asio::awaitable<net::Response>;

  // Open at the router: the bridge API key is checked inside.
  Reply handleBridgeHeartbeat(net::Request& req);
  Reply handleBridgePlayersDelta(net::Request& req);
  Reply handleBridgeLogs(net::Request& req);  // counts the outcome of storeBridgeLog
  Reply storeBridgeLog(net::Request& req);
  Reply handleBridgeLogCategories(net::Request& req);
};

// Builds the service. Unset storeWork: one worker per CPU. The key validator and the rate
// limiter take their settings from cfg.Env.
Result<std::shared_ptr<BridgeService>> NewBridgeService(
    db::Database& db, const config::Config& cfg,
    std::shared_ptr<util::WorkerPool> storeWork = nullptr);

// Route options (body limits) of a bridge route; defined with the bridge handlers.
net::RouteOptions bridgeRouteOptions(std::string_view path);

// The adapter that lets the bridge key validator send its backend calls through the client.
BridgeAuthFetch bridgeAuthFetchOver(net::HttpClient client);

}  // namespace zeve::bridge
