/*
 * Registers the game server page and its two JSON routes on the router. A request passes the
 * checks of ListenerRow, then pagedJSON reads the query, runs the listing on the worker and wraps
 * the items in the page object. The logs and players listings differ in their query and payload
 * and share the rest.
 */
#include "status/server_page.hpp"

#include <functional>
#include <memory>

#include "edge_api/payloads.hpp"
#include "edge_api/query_params.hpp"
#include "replies/reply.hpp"
#include "status/listener_guard.hpp"
#include "util/worker_pool.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;
using edge_api::QueryValue;

// One server's listing of a page as a JSON array (hasMore set when another page follows), or the
// store's error with what failed.
using Listing = std::function<Result<std::string>(
    const std::string& id, int64_t take, int64_t offset, const net::Request& req, bool& hasMore)>;

// The two JSON routes: id, page and take from the query, the listing on the worker, the page
// around its items.
Step pagedJSON(std::shared_ptr<util::WorkerPool> work, Listing listing) {
  // The captures live in the lambda object, not in the coroutine's frame, so that object must
  // outlive each awaitable it returns.
  return [work, listing = std::move(listing)](
             net::Request& req) -> boost::asio::awaitable<replies::Outcome> {
    const std::string id = QueryValue(req.rawQuery, "id");
    // Refused before any work is queued, so a listing is not called with an empty id.
    if (id.empty()) co_return replies::Refuse(replies::Refusal::kMissingIdParam);
    const int64_t take = edge_api::pageSizeParam(QueryValue(req.rawQuery, "take"))
                             .value_or(edge_api::kDefaultPageSize);
    const int64_t page = edge_api::pageParam(QueryValue(req.rawQuery, "page"));
    bool hasMore = false;
    // The job refers to id, take, page and hasMore in this coroutine's frame and to req, so they
    // must stay in place until the await below has finished. hasMore has its final value only
    // after that.
    auto listed = work->Run(
        [&] { return listing(id, take, edge_api::pageOffset(page, take), req, hasMore); });
    auto items = co_await std::move(listed);
    if (!items) co_return replies::Refuse(replies::StoreFailed("", items.error()));
    co_return replies::JSONResponse(http::status::ok,
                                    edge_api::PageJSON({*items, hasMore, page, id, take}));
  };
}

}  // namespace

Status AddServerPageRoutes(net::Router& router, db::Database& db,
                           const std::vector<std::string>& allowedHosts) {
  // One pool serves both JSON routes. Each step holds a shared_ptr to it, so it lives as long as
  // the routes do.
  auto work = std::make_shared<util::WorkerPool>(1);
  // Hashed once, from the same text the page step sends; if the two differed, the browser would
  // block the script and style.
  static const std::string pagePolicy = InlinePagePolicy(ServerPageHTML());
  const auto kUnread = net::BodyLimit::Unread();

  // One row more than the page tells whether another follows, as on the edge API.
  auto logs = [&db](const std::string& id, int64_t take, int64_t offset, const net::Request& req,
                    bool& hasMore) -> Result<std::string> {
    // With take 50 this asks for 51 rows: 51 back means another page follows, 50 or fewer means
    // this is the last one.
    auto rows = db.QueryLogs(id, take + 1, offset, QueryValue(req.rawQuery, "category"),
                             QueryValue(req.rawQuery, "module"), QueryValue(req.rawQuery, "q"));
    // The text in front tells which listing failed, since pagedJSON hands the error on without
    // adding any.
    if (!rows) return Fail("Failed to query logs: " + rows.error().message());
    // Has to come before the payload is built, because rows may still hold the extra row.
    hasMore = edge_api::TrimToPage(*rows, take);
    return edge_api::buildLogsPayload(*rows);
  };
  auto players = [&db](const std::string& id, int64_t take, int64_t offset, const net::Request&,
                       bool& hasMore) -> Result<std::string> {
    auto rows = db.QueryPlayers(id, take + 1, offset);
    if (!rows) return Fail("Failed to query players: " + rows.error().message());
    hasMore = edge_api::TrimToPage(*rows, take);
    return edge_api::LocalPlayersPayload(*rows);
  };
  // The same HTML goes out whatever the id, even without one; the page's script reads the id from
  // its own URL and reports a missing one.
  auto page = [](net::Request&) -> boost::asio::awaitable<replies::Outcome> {
    co_return net::MakeResponse(http::status::ok, "text/html; charset=utf-8",
                                std::string(ServerPageHTML()));
  };

  return router.Add({
      ListenerRow(allowedHosts, http::verb::get, std::string(kServerPagePath), kUnread, page,
                  pagePolicy),
      ListenerRow(allowedHosts, http::verb::get, std::string(kServerLogsPath), kUnread,
                  pagedJSON(work, logs)),
      ListenerRow(allowedHosts, http::verb::get, std::string(kServerPlayersPath), kUnread,
                  pagedJSON(work, players)),
  });
}

}  // namespace zeve::status
