// The read endpoints the central backend pages through: players, logs and the two counters of
// one game server.
#include <utility>

#include "edge_api/payloads.hpp"
#include "edge_api/query_params.hpp"
#include "edge_api/service.hpp"
#include "replies/reply.hpp"
#include "util/json_writer.hpp"

namespace zeve::edge_api {

using net::http::status;
using replies::JSONResponse;
using replies::Refusal;
using replies::Refuse;
using replies::StoreFailed;

// Answers one page of players without telling whether another follows: it asks for exactly size
// rows and, unlike the logs listing, reports no hasMore.
EdgeService::Step EdgeService::handleGetPlayers(net::Request& req) {
  const std::string serverId = QueryValue(req.rawQuery, "server_id");
  if (serverId.empty()) co_return Refuse(Refusal::kMissingServerIdParam);

  const int64_t page = pageParam(QueryValue(req.rawQuery, "page"));
  int64_t size = pageSizeParam(QueryValue(req.rawQuery, "limit")).value_or(kDefaultPageSize);
  // A valid "take" wins over "limit", and an invalid one is ignored: limit=20&take=500 gives 20,
  // and with neither valid the size is 50.
  if (auto take = pageSizeParam(QueryValue(req.rawQuery, "take"))) size = *take;

  // (Awaited calls are named first: g++ 12 mishandles temporaries inside co_await.)
  auto query =
      edgeStoreWork->Run([&] { return db.QueryPlayers(serverId, size, pageOffset(page, size)); });
  // The job refers to serverId, size and page in this coroutine's frame, which keeps them alive
  // while it is suspended here.
  auto rows = co_await std::move(query);
  if (!rows) co_return Refuse(StoreFailed("Failed to query players: ", rows.error()));

  // Runs after the store job has ended, so a slow avatar lookup does not hold a store worker.
  std::string players = co_await buildPlayersPayload(*rows, config.Env);
  json::Writer w;
  w.Reserve(players.size() + serverId.size() + 32);
  w.BeginObject().Key("players").Raw(players).Member("serverId", serverId).EndObject();
  co_return JSONResponse(status::ok, w.Take());
}

EdgeService::Step EdgeService::handleGetLogs(net::Request& req) {
  const std::string serverId = QueryValue(req.rawQuery, "server_id");
  if (serverId.empty()) co_return Refuse(Refusal::kMissingServerIdParam);

  const int64_t take = pageSizeParam(QueryValue(req.rawQuery, "take")).value_or(kDefaultPageSize);
  const int64_t page = pageParam(QueryValue(req.rawQuery, "page"));
  const std::string category = QueryValue(req.rawQuery, "category");
  const std::string module = QueryValue(req.rawQuery, "module");
  const std::string query = QueryValue(req.rawQuery, "q");

  // One row more than the page tells whether another page follows.
  auto listing = edgeStoreWork->Run([&] {
    // The offset counts in take, not take + 1: page 2 of 50 asks for 51 rows from offset 50.
    // Counting in 51 would skip a row between the pages.
    return db.QueryLogs(serverId, take + 1, pageOffset(page, take), category, module, query);
  });
  auto rows = co_await std::move(listing);
  if (!rows) co_return Refuse(StoreFailed("Failed to query logs: ", rows.error()));

  // Must come before the rendering, or the extra row would show up in the items.
  const bool hasMore = TrimToPage(*rows, take);
  const std::string items = buildLogsPayload(*rows);
  // The page holds views of items and serverId; both are locals that outlive the call.
  co_return JSONResponse(status::ok, PageJSON({items, hasMore, page, serverId, take, true}));
}

EdgeService::Step EdgeService::handleGetStats(net::Request& req) {
  const std::string serverId = QueryValue(req.rawQuery, "server_id");
  if (serverId.empty()) co_return Refuse(Refusal::kMissingServerIdParam);

  // Carries both results out of one job. logs starts as a successful 0, a placeholder for the case
  // where it is never counted.
  struct Counts {
    Result<int64_t> players;
    Result<int64_t> logs = 0;
  };
  // Both counts share one job, so the request waits for a worker once.
  auto counting = edgeStoreWork->Run([&] {
    Counts counts{db.CountPlayers(serverId)};
    // Skipped when the first count failed, as the reply is a refusal anyway.
    if (counts.players) counts.logs = db.CountLogs(serverId, "", "", "");
    return counts;
  });
  const Counts counts = co_await std::move(counting);
  const auto& players = counts.players;
  // Checked before logs: after a failed player count, logs still holds its placeholder 0 and would
  // look like a real count.
  if (!players) co_return Refuse(StoreFailed("Failed to count players: ", players.error()));
  const auto& logs = counts.logs;
  if (!logs) co_return Refuse(StoreFailed("Failed to count logs: ", logs.error()));

  json::Writer w;
  w.BeginObject()
      .Member("server_id", serverId)
      .Member("total_logs", *logs)
      .Member("total_players", *players)
      .EndObject();
  co_return JSONResponse(status::ok, w.Take());
}

}  // namespace zeve::edge_api
