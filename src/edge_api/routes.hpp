// The edge API's route table: each route's method, path, body limit, guard and handler, written
// once. The router reads it; the adapter here refuses a too-large body or a wrong method and
// writes the reply of the handler's outcome.
#pragma once

#include <cstddef>
#include <memory>

#include "config/config.hpp"
#include "edge_api/service.hpp"
#include "net/router.hpp"

namespace zeve::edge_api {

// Largest body a token-guarded route accepts from a caller that passed the token check (imports
// come in large batches). Larger: 413 "BODY_TOO_LARGE" and the connection closes.
inline constexpr std::size_t kGuardedBodyLimit = std::size_t{256} << 20;

// "/health" and the token-guarded "/v1" routes.
net::RouteTable EdgeRoutes(std::shared_ptr<EdgeService> service);

// row behind the edge-token guard, a body over its limit answered 413 "BODY_TOO_LARGE". The
// configuration must outlive the router.
net::RouteRow GuardRow(const config::Config& cfg, net::RouteRow row);

}  // namespace zeve::edge_api
