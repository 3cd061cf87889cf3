/*
 * Builds the JSON answers of the bridge routes and sorts a failed log write into the right
 * refusal. Each reply function fills a json::Writer of its own and hands the finished text to
 * JSONResponse with status 200, so calls share no state.
 */
#include "bridge/replies.hpp"

#include <string>

#include "replies/reply.hpp"
#include "util/json_writer.hpp"

namespace zeve::bridge {

using replies::JSONResponse;

namespace {

using status = net::http::status;

// A time that FormatRFC3339 cannot write becomes an empty string, so the reply still goes out,
// with "t":"".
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

net::Response LogStoredReply(std::string_view serverId) {
  json::Writer w;
  w.BeginObject().Member("ok", true).Member("serverId", serverId).EndObject();
  return JSONResponse(status::ok, w.Take());
}

// Only kLogQueueFull becomes backpressure. It has to be picked out before StoreFailed, which would
// report a full queue as a database error.
replies::Refused LogHandOffRefusal(const Error& error) {
  if (error.Is(errc::kLogQueueFull)) return replies::Refused{replies::Refusal::kBackpressure};
  return replies::StoreFailed(kLogInsertFailed, error);
}

}  // namespace zeve::bridge
