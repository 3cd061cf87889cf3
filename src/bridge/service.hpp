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
#include "replies/refusal.hpp"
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

  using Step = boost::asio::awaitable<replies::Outcome>;

  // The routes' own work once the method and the body's size passed (bridge/routes). Open at
  // the router: the bridge API key is checked inside.
  Step handleBridgeHeartbeat(net::Request& req);
  Step handleBridgePlayersDelta(net::Request& req);
  Step handleBridgeLogs(net::Request& req);
  Step handleBridgeLogCategories(net::Request& req);
};

// Builds the service. Unset storeWork: one worker per CPU. The key validator and the rate
// limiter take their settings from cfg.Env.
Result<std::shared_ptr<BridgeService>> NewBridgeService(
    db::Database& db, const config::Config& cfg,
    std::shared_ptr<util::WorkerPool> storeWork = nullptr);

// The adapter that lets the bridge key validator send its backend calls through the client.
BridgeAuthFetch bridgeAuthFetchOver(net::HttpClient client);

}  // namespace zeve::bridge
