#include "status/server_page.hpp"

#include <memory>

#include "api/response.hpp"
#include "edge_api/payloads.hpp"
#include "edge_api/query_params.hpp"
#include "status/listener_guard.hpp"
#include "util/json_writer.hpp"
#include "util/worker_pool.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;
using edge_api::QueryValue;

net::Response missingId() {
  return api::ErrorResponse(http::status::bad_request, "MISSING_SERVER_ID",
                            "id query parameter is required");
}

bool readOnly(const net::Request& req) {
  return req.method() == http::verb::get || req.method() == http::verb::head;
}

void textOrNull(json::Writer& w, std::string_view key, const std::string& value) {
  w.Key(key);
  if (value.empty()) {
    w.Null();
  } else {
    w.String(value);
  }
}

std::string playersJSON(const std::vector<db::PlayerRow>& rows) {
  json::Writer w;
  w.BeginArray();
  for (const db::PlayerRow& row : rows) {
    w.BeginObject();
    textOrNull(w, "country", row.Country);
    w.Member("externalId", row.ExternalId);
    w.Member("firstJoinedAt", row.FirstJoinedAt);
    w.Member("isVpn", row.IsVpn != 0);
    w.Member("joinCount", row.JoinCount);
    w.Member("lastJoinedAt", row.LastJoinedAt);
    textOrNull(w, "lastLeftAt", row.LastLeftAt);
    textOrNull(w, "name", row.LastKnownName);
    w.Member("playerId", row.PlayerId);
    w.Member("totalPlaySeconds", row.TotalPlaySeconds);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

// Both replies, keys in order: hasMore, items, nextPage, page, serverId, take.
std::string pageJSON(std::string_view items, bool hasMore, int64_t page, const std::string& id,
                     int64_t take) {
  json::Writer w;
  w.Reserve(items.size() + id.size() + 96);
  w.BeginObject().Member("hasMore", hasMore).Key("items").Raw(items);
  w.Key("nextPage");
  if (hasMore) {
    w.Int(page + 1);
  } else {
    w.Null();
  }
  w.Member("page", page).Member("serverId", id).Member("take", take).EndObject();
  return w.Take();
}

}  // namespace

Status AddServerPageRoutes(net::Router& router, db::Database& db,
                           const std::vector<std::string>& allowedHosts) {
  auto work = std::make_shared<util::WorkerPool>(1);
  static const std::string pagePolicy = InlinePagePolicy(ServerPageHTML());
  auto notAllowed = [] {
    return net::PlainTextResponse(http::status::method_not_allowed, "405 Method Not Allowed");
  };

  if (auto s = router.Handle(
          std::string(kServerPagePath),
          Guarded(
              allowedHosts,
              [notAllowed](net::Request& req) -> boost::asio::awaitable<net::Response> {
                if (!readOnly(req)) co_return notAllowed();
                co_return net::MakeResponse(http::status::ok, "text/html; charset=utf-8",
                                            std::string(ServerPageHTML()));
              },
              pagePolicy));
      !s) {
    return s;
  }

  if (auto s = router.Handle(
          std::string(kServerLogsPath),
          Guarded(
              allowedHosts,
              [&db, work, notAllowed](net::Request& req) -> boost::asio::awaitable<net::Response> {
                if (!readOnly(req)) co_return notAllowed();
                const std::string id = QueryValue(req.rawQuery, "id");
                if (id.empty()) co_return missingId();
                const int64_t take = edge_api::pageSizeParam(QueryValue(req.rawQuery, "take"))
                                         .value_or(edge_api::kDefaultPageSize);
                const int64_t page = edge_api::pageParam(QueryValue(req.rawQuery, "page"));
                const std::string category = QueryValue(req.rawQuery, "category");
                const std::string module = QueryValue(req.rawQuery, "module");
                const std::string query = QueryValue(req.rawQuery, "q");
                // One row more than the page tells whether another follows, as on the edge API.
                auto listing = work->Run([&] {
                  return db.QueryLogs(id, take + 1, edge_api::pageOffset(page, take), category,
                                      module, query);
                });
                auto rows = co_await std::move(listing);
                if (!rows) co_return api::DatabaseError("Failed to query logs: ", rows.error());
                const bool hasMore = static_cast<int64_t>(rows->size()) > take;
                if (hasMore) rows->resize(static_cast<size_t>(take));
                co_return api::JSONResponse(
                    http::status::ok,
                    pageJSON(edge_api::buildLogsPayload(*rows), hasMore, page, id, take));
              }));
      !s) {
    return s;
  }

  return router.Handle(
      std::string(kServerPlayersPath),
      Guarded(allowedHosts,
              [&db, work, notAllowed](net::Request& req) -> boost::asio::awaitable<net::Response> {
                if (!readOnly(req)) co_return notAllowed();
                const std::string id = QueryValue(req.rawQuery, "id");
                if (id.empty()) co_return missingId();
                const int64_t take = edge_api::pageSizeParam(QueryValue(req.rawQuery, "take"))
                                         .value_or(edge_api::kDefaultPageSize);
                const int64_t page = edge_api::pageParam(QueryValue(req.rawQuery, "page"));
                auto listing = work->Run([&] {
                  return db.QueryPlayers(id, take + 1, edge_api::pageOffset(page, take));
                });
                auto rows = co_await std::move(listing);
                if (!rows) co_return api::DatabaseError("Failed to query players: ", rows.error());
                const bool hasMore = static_cast<int64_t>(rows->size()) > take;
                if (hasMore) rows->resize(static_cast<size_t>(take));
                co_return api::JSONResponse(http::status::ok,
                                            pageJSON(playersJSON(*rows), hasMore, page, id, take));
              }));
}

}  // namespace zeve::status
