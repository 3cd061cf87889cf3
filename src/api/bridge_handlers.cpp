// The bridge routes game servers call. Placeholders until the bridge handlers land: each answers
// 501 with the error reply.
#include "api/handlers.hpp"
#include "api/response.hpp"

namespace zeve::api {
namespace {

net::Response notImplemented() {
  return ErrorResponse(net::http::status::not_implemented, "NOT_IMPLEMENTED",
                       "Bridge endpoint is not implemented yet");
}

}  // namespace

net::RouteOptions bridgeRouteOptions(std::string_view) { return {}; }

Handler::Reply Handler::handleBridgeHeartbeat(net::Request&) { co_return notImplemented(); }
Handler::Reply Handler::handleBridgePlayersDelta(net::Request&) { co_return notImplemented(); }
Handler::Reply Handler::handleBridgeLogs(net::Request&) { co_return notImplemented(); }
Handler::Reply Handler::handleBridgeLogCategories(net::Request&) { co_return notImplemented(); }

}  // namespace zeve::api
