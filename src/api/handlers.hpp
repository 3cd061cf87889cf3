// The edge node's HTTP interface: the Handler shared by every endpoint (store, configuration,
// key manager, bridge key validator and rate limiter, forwarding client) and NewHandler, which
// builds it and the router with the open health route, the edge-token routes the central
// backend calls and the bridge routes game servers call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string_view>

#include "api/bridge_auth.hpp"
#include "api/bridge_rate_limit.hpp"
#include "config/config.hpp"
#include "crypto/crypto.hpp"
#include "db/database.hpp"
#include "net/http_client.hpp"
#include "net/request.hpp"
#include "net/router.hpp"
#include "util/error.hpp"
#include "util/worker_pool.hpp"

namespace zeve::api {

// Overall time-outs of the two outgoing clients built by NewHandler.
inline constexpr std::chrono::seconds kBridgeAuthTimeout{4};
inline constexpr std::chrono::seconds kForwardTimeout{6};

// Where the store calls of the routes run: never on an I/O thread.
struct HandlerOptions {
  // The edge routes' reads, counts, imports and clean-up (long calls). Unset: two workers.
  std::shared_ptr<util::WorkerPool> edgeStoreWork;
  // The bridge routes' store calls (short ones, kept apart so a long edge call never delays
  // them). Unset: one worker per CPU.
  std::shared_ptr<util::WorkerPool> bridgeStoreWork;
};

// Built once by NewHandler and shared by every request task; the router keeps it alive. The
// store, configuration and key manager are the caller's and must outlive the router.
struct Handler {
  db::Database& db;
  config::Config& config;
  crypto::Manager& crypto;
  std::unique_ptr<BridgeAuthValidator> bridgeAuth;
  std::unique_ptr<BridgeRateLimiter> bridgeLimiter;
  // Forwards bridge calls to the backend: 6 s, no proxy, TLS verification per Backend.TLSVerify.
  net::HttpClient forwardClient;
  std::shared_ptr<util::WorkerPool> edgeStoreWork;
  std::shared_ptr<util::WorkerPool> bridgeStoreWork;

  using Reply = boost::asio::awaitable<net::Response>;

  // Open: any method.
  Reply handleHealth(net::Request& req);

  // Edge-token routes, reads (GET only).
  Reply handleGetPlayers(net::Request& req);
  Reply handleGetLogs(net::Request& req);
  Reply handleGetStats(net::Request& req);

  // Edge-token routes, imports and clean-up (POST only).
  Reply handleBatchPlayers(net::Request& req);
  Reply handleBatchLogs(net::Request& req);
  Reply handleBatchSamples(net::Request& req);
  Reply handleCleanup(net::Request& req);

  // Bridge routes: open at the router, the bridge API key is checked inside.
  Reply handleBridgeHeartbeat(net::Request& req);
  Reply handleBridgePlayersDelta(net::Request& req);
  Reply handleBridgeLogs(net::Request& req);  // counts the outcome of storeBridgeLog
  Reply storeBridgeLog(net::Request& req);
  Reply handleBridgeLogCategories(net::Request& req);
};

// Builds the Handler and a router with "/health" and the eleven "/v1" routes. Reads the rate
// limiter's environment settings once, now.
Result<net::Router> NewHandler(db::Database& db, config::Config& cfg, crypto::Manager& keys,
                              HandlerOptions options = {});

// Route options (body limits) of a bridge route; defined with the bridge handlers.
net::RouteOptions bridgeRouteOptions(std::string_view path);

// The adapter that lets the bridge key validator send its backend calls through the client.
BridgeAuthFetch bridgeAuthFetchOver(net::HttpClient client);

}  // namespace zeve::api
