// The router of the node's main listener (server.host:port): BuildRouter builds the edge API's
// service and the bridge's and hands the router both route tables: the open health route, the
// edge-token routes the central backend calls and the bridge routes game servers call.
#pragma once

#include <memory>

#include "config/config.hpp"
#include "db/database.hpp"
#include "net/router.hpp"
#include "util/error.hpp"
#include "util/worker_pool.hpp"

namespace zeve::listeners {

// Where the store calls of the routes run: never on an I/O thread.
struct RouterOptions {
  // The edge routes' reads, counts, imports and clean-up (long calls). Unset: two workers.
  std::shared_ptr<util::WorkerPool> edgeStoreWork;
  // The bridge routes' store calls (short ones, kept apart so a long edge call never delays
  // them). Unset: one worker per CPU.
  std::shared_ptr<util::WorkerPool> bridgeStoreWork;
};

// A router with "/health" and the eleven "/v1" routes. Reads the rate limiter's environment
// settings once, now. The store and configuration must outlive the router.
Result<net::Router> BuildRouter(db::Database& db, const config::Config& cfg,
                                RouterOptions options = {});

}  // namespace zeve::listeners
