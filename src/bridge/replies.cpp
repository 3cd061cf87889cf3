#include "bridge/replies.hpp"

#include <string>

#include "api/response.hpp"
#include "db/database.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace zeve::bridge {

using api::ErrorResponse;
using api::JSONResponse;

namespace {

using status = net::http::status;

std::string secondsUTC(const Time& t) { return FormatRFC3339(t.UTC()).value_or(""); }

}  // namespace

net::Response HeartbeatReply(std::string_view serverId, const Time& t) {
  json::Writer w;
  w.BeginObject().Member("ok", true).Member("serverId", serverId).Member("t", secondsUTC(t));
  w.EndObject();
  return JSONResponse(status::ok, w.Take());
}

net::Response PlayersDeltaReply(int64_t joined, int64_t left, std::string_view serverId,
                                const Time& t) {
  json::Writer w;
  w.BeginObject()
      .Member("joined", joined)
      .Member("left", left)
      .Member("ok", true)
      .Member("serverId", serverId)
      .Member("t", secondsUTC(t));
  w.EndObject();
  return JSONResponse(status::ok, w.Take());
}

net::Response LogCategoriesReply(std::string_view serverId) {
  json::Writer w;
  w.BeginObject()
      .Member("logsEnabled", true)
      .Member("ok", true)
      .Member("serverId", serverId)
      .EndObject();
  return JSONResponse(status::ok, w.Take());
}

net::Response LogHandOffReply(const Status& queued, std::string_view serverId) {
  if (!queued) {
    const Error& error = queued.error();
    if (error.Is(db::kLogQueueFull) ||
        text::ToLower(error.message()).find("queue") != std::string::npos) {
      return ErrorResponse(status::too_many_requests, "BACKPRESSURE",
                           "Log ingestion overloaded, retry later");
    }
    return ErrorResponse(status::internal_server_error, "DATABASE_ERROR",
                         "Failed to insert log: " + error.message());
  }
  json::Writer w;
  w.BeginObject().Member("ok", true).Member("serverId", serverId).EndObject();
  return JSONResponse(status::ok, w.Take());
}

}  // namespace zeve::bridge
