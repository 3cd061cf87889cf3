/*
 * Builds both services and registers their routes, edge first, in a single router. Each failing
 * step ends the build with an error, so the caller gets either a complete router or none. The
 * local service pointers end with BuildRouter; the edge handlers hold their own share.
 */
#include "listeners/edge_listener.hpp"

#include <exception>
#include <utility>

#include "bridge/routes.hpp"
#include "edge_api/routes.hpp"

namespace zeve::listeners {

Result<net::Router> BuildRouter(db::Database& db, const config::Config& cfg,
                                RouterOptions options) {
  try {
    auto edge = edge_api::NewEdgeService(db, cfg, std::move(options.edgeStoreWork));
    if (!edge) return Fail(std::move(edge.error()));
    auto bridge = bridge::NewBridgeService(db, cfg, std::move(options.bridgeStoreWork));
    if (!bridge) return Fail(std::move(bridge.error()));

    net::Router router;
    // Elements of a braced list are const, so each table is copied into the loop variable, which
    // can then be moved from.
    for (net::RouteTable table : {edge_api::EdgeRoutes(*edge), bridge::BridgeRoutes(*bridge)}) {
      if (auto s = router.Add(std::move(table)); !s) {
        return Fail("failed to register route", s.error());
      }
    }
    return router;
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build router: ") + e.what());
  }
}

}  // namespace zeve::listeners
