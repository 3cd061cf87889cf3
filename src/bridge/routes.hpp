// The bridge's route table: each route's method, path, body limit and handler, written once. The
// router reads it; the adapter here refuses a wrong method or a too-large body, writes the reply
// of the handler's outcome and counts the log route's outcomes.
#pragma once

#include <memory>

#include "bridge/service.hpp"
#include "net/router.hpp"

namespace zeve::bridge {

net::RouteTable BridgeRoutes(std::shared_ptr<BridgeService> service);

}  // namespace zeve::bridge
