// The edge API the central backend calls: the EdgeService its routes share (store,
// configuration, store workers) with the open health route and the token-guarded reads, imports
// and clean-up; and NewEdgeService, which builds it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "config/config.hpp"
#include "db/database.hpp"
#include "net/request.hpp"
#include "replies/refusal.hpp"
#include "util/error.hpp"
#include "util/worker_pool.hpp"

namespace zeve::edge_api {

// Built once by NewEdgeService and shared by every edge request task; the router keeps it alive.
// The store and configuration are the caller's and must outlive the router.
struct EdgeService {
  db::Database& db;
  const config::Config& config;
  // The edge routes' reads, counts, imports and clean-up (long calls): never on an I/O thread.
  std::shared_ptr<util::WorkerPool> edgeStoreWork;

  using Step = boost::asio::awaitable<replies::Outcome>;

  // The routes' own work once the guard, the body's size and the method passed (edge_api/routes).
  // Open: any method.
  Step handleHealth(net::Request& req);

  // Edge-token routes, reads.
  Step handleGetPlayers(net::Request& req);
  Step handleGetLogs(net::Request& req);
  Step handleGetStats(net::Request& req);

  // Edge-token routes, imports and clean-up.
  Step handleBatchPlayers(net::Request& req);
  Step handleBatchLogs(net::Request& req);
  Step handleBatchSamples(net::Request& req);
  Step handleCleanup(net::Request& req);
};

// Builds the service. Unset storeWork: two workers.
Result<std::shared_ptr<EdgeService>> NewEdgeService(
    db::Database& db, const config::Config& cfg,
    std::shared_ptr<util::WorkerPool> storeWork = nullptr);

}  // namespace zeve::edge_api
