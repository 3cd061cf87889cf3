// The bridge routes game servers call: heartbeat and player delta (answered, then forwarded to the
// backend), log entries (answered once the log writer has stored them) and log-category
// announcements. After the method and the body's size (bridge/routes), each checks, in order: body,
// server id, API key, (the forwarded marker on heartbeat and delta), key validation, rate limit.

// g++ 12 pairs Asio's coroutine-frame allocation (aligned_alloc) with its delete after inlining
// and warns about a mismatch that is not there (Asio frees that memory with aligned_free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/post.hpp>

#include <optional>
#include <string>
#include <utility>

#include "bridge/bodies.hpp"
#include "bridge/forward.hpp"
#include "bridge/log_fields.hpp"
#include "bridge/log_write_wait.hpp"
#include "bridge/replies.hpp"
#include "bridge/service.hpp"
#include "metrics/server_activity.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace zeve::bridge {

using replies::Refusal;
using replies::Refuse;
using replies::Refused;

namespace {

Refused invalidBody(std::string_view reason) {
  return Refused{Refusal::kInvalidBody, std::string(reason)};
}

// The decoded record is all the later steps need: the raw body (up to 2 MiB) is not held while
// the key validation is awaited.
void dropBody(net::Request& req) { std::string().swap(req.message.body()); }

// Steps 3 and 4: the normalised server id and the trimmed API key, or the refusal.
struct Caller {
  std::string serverId;
  std::string apiKey;
};

std::optional<Refused> identify(const net::Request& req, std::string_view receivedServerId,
                                Caller& caller) {
  caller.serverId = text::NormalizeServerId(receivedServerId);
  if (caller.serverId.empty()) return Refused{Refusal::kMissingServerId};
  caller.apiKey = std::string(text::TrimSpace(req.Header("X-API-Key")));
  if (caller.apiKey.empty()) return Refused{Refusal::kMissingApiKey};
  return std::nullopt;
}

// A call an edge node has already passed on: answered without validation, limit, store or
// forwarding.
bool alreadyForwarded(const net::Request& req) {
  return text::TrimSpace(req.Header(kForwardedHeader)) == "1";
}

// True only when the backend (or the validator's cache) confirms the key for the server id.
// Why a validation failed is not reported: every failure is answered the same way.
// (The awaited calls are named first: g++ 12 mishandles temporaries inside co_await.)
boost::asio::awaitable<bool> requireValidatedApiKey(BridgeAuthValidator& validator,
                                                    std::string serverId, std::string apiKey) {
  if (apiKey.empty()) co_return false;
  auto validation = validator.Validate(std::move(serverId), std::move(apiKey));
  Result<bool> valid = co_await std::move(validation);
  co_return valid.has_value() && *valid;
}

// Steps 5 (validation) and 6 (rate limit) shared by all four routes.
boost::asio::awaitable<std::optional<Refused>> authorize(BridgeService& h, const Caller& caller,
                                                         std::string_view kind) {
  auto validation = requireValidatedApiKey(*h.bridgeAuth, caller.serverId, caller.apiKey);
  const bool valid = co_await std::move(validation);
  if (!valid) co_return Refused{Refusal::kInvalidApiKey};
  if (h.bridgeLimiter && !h.bridgeLimiter->Allow(caller.serverId, kind)) {
    co_return Refused{Refusal::kRateLimited};
  }
  co_return std::nullopt;
}

// Queued on the connection's strand, so it runs once the reply has been handed to the socket.
// Everything the call needs is copied: nothing refers back to the request.
void forwardAfterReply(BridgeService& h, const net::Request& req, std::string_view subPath,
                       std::string apiKey, std::string body) {
  boost::asio::post(req.executor, [client = h.forwardClient, backendUrl = h.config.Backend.URL,
                                   subPath = std::string(subPath), apiKey = std::move(apiKey),
                                   body = std::move(body)]() mutable {
    ForwardBridge(client, backendUrl, subPath, apiKey, std::move(body));
  });
}

}  // namespace

BridgeService::Step BridgeService::handleBridgeHeartbeat(net::Request& req) {
  auto in = ReadBridgeHeartbeat(req.body());
  if (!in) co_return Refuse(invalidBody(in.error().message()));
  dropBody(req);
  Caller caller;
  if (auto refusal = identify(req, in->serverId, caller)) co_return Refuse(std::move(*refusal));
  in->serverId = caller.serverId;
  if (alreadyForwarded(req)) co_return HeartbeatReply(caller.serverId, Time::NowUTC());
  auto authorization = authorize(*this, caller, "heartbeat");
  if (auto refusal = co_await std::move(authorization)) co_return Refuse(std::move(*refusal));

  net::Response reply = HeartbeatReply(caller.serverId, Time::NowUTC());
  metrics::Activity().Heartbeat(caller.serverId, in->playerCount, Time::NowUTC().unixSeconds);
  forwardAfterReply(*this, req, kHeartbeatSubPath, std::move(caller.apiKey),
                    EncodeForwardedHeartbeat(*in));
  co_return reply;
}

BridgeService::Step BridgeService::handleBridgePlayersDelta(net::Request& req) {
  auto in = ReadBridgePlayersDelta(req.body());
  if (!in) co_return Refuse(invalidBody(in.error().message()));
  dropBody(req);
  Caller caller;
  if (auto refusal = identify(req, in->serverId, caller)) co_return Refuse(std::move(*refusal));
  in->serverId = caller.serverId;
  if (alreadyForwarded(req)) {
    co_return PlayersDeltaReply(static_cast<int64_t>(in->joined.size()),
                                static_cast<int64_t>(in->left.size()), caller.serverId,
                                Time::NowUTC());
  }
  auto authorization = authorize(*this, caller, "delta");
  if (auto refusal = co_await std::move(authorization)) co_return Refuse(std::move(*refusal));

  const Time now = Time::NowUTC();
  // A store transaction: on a store worker, never on the I/O thread.
  auto applying = bridgeStoreWork->Run(
      [&] { return db.ApplyPlayersDelta(caller.serverId, in->joined, in->left, now); });
  auto counts = co_await std::move(applying);
  if (!counts)
    co_return Refuse(replies::StoreFailed("Failed to apply players delta: ", counts.error()));
  metrics::Activity().DeltaApplied(caller.serverId, counts->joined, counts->left, now.unixSeconds);
  net::Response reply = PlayersDeltaReply(counts->joined, counts->left, caller.serverId, now);
  forwardAfterReply(*this, req, kPlayersDeltaSubPath, std::move(caller.apiKey),
                    EncodeForwardedDelta(*in));
  co_return reply;
}

BridgeService::Step BridgeService::handleBridgeLogs(net::Request& req) {
  auto in = ReadBridgeLogEntry(req.body());
  if (!in) co_return Refuse(invalidBody(in.error().message()));
  // The stored record holds at least what the entry's body held.
  const size_t recordBytesAtLeast = req.body().size();
  dropBody(req);
  Caller caller;
  if (auto refusal = identify(req, in->serverId, caller)) co_return Refuse(std::move(*refusal));
  auto authorization = authorize(*this, caller, "logs");
  if (auto refusal = co_await std::move(authorization)) co_return Refuse(std::move(*refusal));

  // A full queue or a store that refuses writes is answered before the record is built: under
  // overload no call spends time and memory on a record that cannot be queued.
  if (auto room = db.CheckLogRoom(recordBytesAtLeast); !room) {
    co_return Refuse(LogHandOffRefusal(room.error()));
  }
  auto log = BuildServerLog(*in, caller.serverId, Time::NowUTC());
  // Its free-form objects can be large and are not needed once the record is built.
  in->extra = {};
  in->meta = {};
  if (!log) co_return Refuse(replies::StoreFailed(kLogInsertFailed, log.error()));
  // Answered once the entry is in the store's write-ahead log (it then survives a crash). A full
  // queue or a store that refuses writes is answered at once; the game server sends it again.
  auto write = WriteServerLogAndWait(db, std::move(*log));
  const Status stored = co_await std::move(write);
  if (!stored) co_return Refuse(LogHandOffRefusal(stored.error()));
  metrics::Activity().LogAccepted(caller.serverId, Time::NowUTC().unixSeconds);
  co_return LogStoredReply(caller.serverId);
}

BridgeService::Step BridgeService::handleBridgeLogCategories(net::Request& req) {
  auto in = ReadBridgeLogCategory(req.body());
  if (!in) co_return Refuse(invalidBody(in.error().message()));
  dropBody(req);
  Caller caller;
  if (auto refusal = identify(req, in->serverId, caller)) co_return Refuse(std::move(*refusal));
  auto authorization = authorize(*this, caller, "categories");
  if (auto refusal = co_await std::move(authorization)) co_return Refuse(std::move(*refusal));
  co_return LogCategoriesReply(caller.serverId);
}

}  // namespace zeve::bridge
