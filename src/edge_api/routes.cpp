/*
 * Turns a constant table into the router's rows and adapts the service's member functions to the
 * router's handler type. EdgeRoutes walks the table and sends each token-guarded entry through
 * GuardRow, which adds the token check and the too-large reply. When a request reaches its
 * handler, run checks the method, calls the member function and turns its outcome into a response.
 */
#include "edge_api/routes.hpp"

#include <string>
#include <utility>

#include "edge_api/zeve_auth.hpp"

namespace zeve::edge_api {
namespace {

using replies::Refusal;
using replies::Refused;
using verb = net::http::verb;

enum class Guard : bool { kOpen, kEdgeToken };

// Shared by all guarded routes, the GET ones included.
constexpr auto kImports = net::BodyLimit::Bytes(kGuardedBodyLimit);
constexpr auto kUnread = net::BodyLimit::Unread();

struct Row {
  verb method;  // verb::unknown: any
  std::string_view path;
  net::BodyLimit maxBody;
  Guard guard;
  EdgeService::Step (EdgeService::*handle)(net::Request&);
};

// Handlers keep references to these entries, so the table must have static storage.
constexpr Row kRows[] = {
    {verb::unknown, "/health", kUnread, Guard::kOpen, &EdgeService::handleHealth},
    {verb::get, "/v1/players", kImports, Guard::kEdgeToken, &EdgeService::handleGetPlayers},
    {verb::post, "/v1/players/batch", kImports, Guard::kEdgeToken,
     &EdgeService::handleBatchPlayers},
    {verb::get, "/v1/logs", kImports, Guard::kEdgeToken, &EdgeService::handleGetLogs},
    {verb::post, "/v1/logs/batch", kImports, Guard::kEdgeToken, &EdgeService::handleBatchLogs},
    {verb::get, "/v1/stats", kImports, Guard::kEdgeToken, &EdgeService::handleGetStats},
    {verb::post, "/v1/samples/batch", kImports, Guard::kEdgeToken,
     &EdgeService::handleBatchSamples},
    {verb::post, "/v1/cleanup", kImports, Guard::kEdgeToken, &EdgeService::handleCleanup},
};

// (The awaited call is named first: g++ 12 mishandles temporaries inside co_await.)
boost::asio::awaitable<net::Response> run(std::shared_ptr<EdgeService> service, const Row& row,
                                          net::Request& req) {
  // The refusal carries the name of the one method the route takes.
  if (row.method != verb::unknown && req.method() != row.method) {
    co_return replies::ReplyOf(
        Refused{Refusal::kMethodNotAllowed, std::string(net::http::to_string(row.method))});
  }
  auto step = ((*service).*row.handle)(req);
  co_return replies::Answer(co_await std::move(step));
}

}  // namespace

net::RouteRow GuardRow(const config::Config& cfg, net::RouteRow row) {
  row.guard = ZeveTokenGuard(cfg);
  // The shift turns bytes into whole MiB for the message: 256 << 20 bytes become "256". A limit
  // that is no multiple of 1 MiB would be rounded down.
  const std::string limit = std::to_string(row.maxBody.bytes() >> 20);
  row.onBodyTooLarge = [limit](net::Request&) -> boost::asio::awaitable<net::Response> {
    co_return replies::ReplyOf(Refused{Refusal::kBodyTooLarge, limit});
  };
  return row;
}

net::RouteTable EdgeRoutes(std::shared_ptr<EdgeService> service) {
  net::RouteTable table;
  for (const Row& row : kRows) {
    net::RouteRow route{row.method, std::string(row.path), row.maxBody,
                        [service, &row](net::Request& req) { return run(service, row, req); }};
    // Open entries skip this and keep the row without token check or too-large reply.
    if (row.guard == Guard::kEdgeToken) route = GuardRow(service->config, std::move(route));
    table.push_back(std::move(route));
  }
  return table;
}

}  // namespace zeve::edge_api
