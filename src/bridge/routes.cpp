/*
 * Keeps the bridge's routes in one constant table and turns each row into a router entry. A
 * request is checked against its row's method and body limit, then handed to the row's
 * BridgeService method. Early refusals and handler outcomes both pass through answer, which counts
 * them if the row asks for it and writes the reply.
 */
#include "bridge/routes.hpp"

#include <utility>

#include "bridge/bodies.hpp"
#include "metrics/node_metrics.hpp"

namespace zeve::bridge {
namespace {

using replies::Outcome;
using replies::Refusal;
using replies::Refused;
using verb = net::http::verb;

// The log route's outcomes are counted: accepted, or refused by the refusal's label.
enum class Counted : bool { kNo, kLogOutcomes };

// The handler is a pointer to member, so the table can be constexpr and needs no service; run
// joins the two for each request.
struct Row {
  verb method;
  std::string_view path;
  std::size_t maxBody;
  BridgeService::Step (BridgeService::*handle)(net::Request&);
  Counted counted;
};

constexpr Row kRows[] = {
    {verb::post, "/v1/bridge/heartbeat", kHeartbeatBodyLimit, &BridgeService::handleBridgeHeartbeat,
     Counted::kNo},
    {verb::post, "/v1/bridge/players/delta", kPlayersDeltaBodyLimit,
     &BridgeService::handleBridgePlayersDelta, Counted::kNo},
    {verb::post, "/v1/bridge/logs", kLogEntryBodyLimit, &BridgeService::handleBridgeLogs,
     Counted::kLogOutcomes},
    {verb::post, "/v1/bridge/logs/categories", kLogCategoryBodyLimit,
     &BridgeService::handleBridgeLogCategories, Counted::kNo},
};

// The method comes first, then the size of the body (a too-large one was left unread).
std::optional<Refused> checkMethodAndSize(const Row& row, const net::Request& req) {
  if (req.method() != row.method) {
    return Refused{Refusal::kMethodNotAllowed, std::string(net::http::to_string(row.method))};
  }
  // The size is not measured here: bodyTooLarge is already set on the request, and the handler
  // must not run on a body that was left unread.
  if (req.bodyTooLarge) return Refused{Refusal::kInvalidBody, std::string(kBodyTooLargeMessage)};
  return std::nullopt;
}

net::Response answer(const Row& row, Outcome outcome) {
  if (row.counted == Counted::kLogOutcomes) {
    if (outcome) {
      metrics::Node().bridgeLogsAccepted.Add();
    } else {
      metrics::Node().CountLogRefusal(replies::FormOf(outcome.error().why).label);
    }
  }
  // The outcome is moved from here, so the counting above, which reads its error, has to come
  // first.
  return replies::Answer(std::move(outcome));
}

// (The awaited call is named first: g++ 12 mishandles temporaries inside co_await.)
boost::asio::awaitable<net::Response> run(std::shared_ptr<BridgeService> service, const Row& row,
                                          net::Request& req) {
  // Early refusals go through answer too, so a wrong method or a too-large body on the log route
  // is counted as a log refusal.
  if (auto refusal = checkMethodAndSize(row, req)) {
    co_return answer(row, replies::Refuse(std::move(*refusal)));
  }
  // The coroutine frame holds its own shared_ptr, which keeps the service alive while the step is
  // suspended. The request is held by reference only and must outlive the reply.
  auto step = ((*service).*row.handle)(req);
  co_return answer(row, co_await std::move(step));
}

}  // namespace

net::RouteTable BridgeRoutes(std::shared_ptr<BridgeService> service) {
  net::RouteTable table;
  for (const Row& row : kRows) {
    // Capturing the row by reference is sound because kRows has static storage; the service is
    // captured by value so that each handler shares its ownership.
    auto handler = [service, &row](net::Request& req) { return run(service, row, req); };
    table.push_back(net::RouteRow{row.method,
                                  std::string(row.path),
                                  net::BodyLimit::Bytes(row.maxBody),
                                  handler,
                                  {},
                                  handler});
  }
  return table;
}

}  // namespace zeve::bridge
