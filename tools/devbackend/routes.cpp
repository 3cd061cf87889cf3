/*
 * Answers the node's calls with small coroutine handlers, one per kind of call, which
 * NewBackendRouter binds to their paths. A handler reads the body, query or headers, asks
 * BackendState or BridgeKeys for the decision where one is needed, and builds a JSON reply. The
 * reply passes through logged on its way out, so refusals show on the console as well as
 * successes. The handlers keep no state of their own; what lasts between calls lives in
 * BackendState.
 */
#include "routes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "util/console.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::devbackend {
namespace {

using net::http::status;
using Awaitable = boost::asio::awaitable<net::Response>;

// body must already be complete JSON text; only a line end is added.
net::Response jsonReply(status code, std::string body) {
  return net::MakeResponse(code, "application/json", std::move(body) + "\n");
}

net::Response errorReply(status code, std::string_view message) {
  json::Writer w;
  w.BeginObject().Member("error", message).EndObject();
  return jsonReply(code, w.Take());
}

// One console line per call: method, path, status and what the call was about.
net::Response logged(const net::Request& req, net::Response res, std::string_view note) {
  // A finished line reads like "POST /dev/rotate 200 rotation on next heartbeat for 2
  // instance(s)". The response is only passed through, so a handler can log and return in one
  // expression.
  std::string line(req.methodString());
  line += ' ';
  line += req.path;
  line += ' ';
  line += std::to_string(res.result_int());
  if (!note.empty()) {
    line += ' ';
    line += note;
  }
  console::Log(line);
  return res;
}

// Gives the decoded value of the first parameter with this name. A missing parameter, an empty one
// and an unparsable query all give an empty string, so callers cannot tell them apart.
std::string queryValue(const net::Request& req, std::string_view name) {
  // The view keeps pointers into its text: read while the text lives.
  std::string text = "/?" + req.rawQuery;
  auto parsed = boost::urls::parse_origin_form(text);
  if (!parsed) return {};
  auto params = parsed->params();
  auto it = params.find(name);
  if (it == params.end()) return {};
  return std::string((*it).value);
}

Awaitable handleRegister(BackendState& state, net::Request& req) {
  if (req.method() != net::http::verb::post) {
    co_return logged(req, errorReply(status::method_not_allowed, "method not allowed"), "");
  }
  auto body = json::ParseFirst(req.body());
  if (!body || !body->is_object()) {
    co_return logged(req, errorReply(status::bad_request, "invalid JSON body"), "");
  }
  std::string code, publicKey, name, platform;
  const auto& obj = body->get_object();
  (void)json::ReadString(obj, "registrationCode", code);
  (void)json::ReadString(obj, "publicKey", publicKey);
  (void)json::ReadString(obj, "instanceName", name);
  (void)json::ReadString(obj, "platform", platform);
  // Built before the code is checked, so a rejected registration also shows which node tried.
  std::string note = "name=" + name + " platform=" + platform;
  // A request without a code is compared as an empty string, so it passes only if the backend was
  // started with an empty code.
  if (code != state.registrationCode()) {
    co_return logged(req, errorReply(status::forbidden, "invalid registration code"),
                     note + " registration code rejected");
  }
  auto inst = state.Register(publicKey);
  if (!inst) co_return logged(req, errorReply(status::bad_request, inst.error().message()), note);

  json::Writer w;
  w.BeginObject();
  // The reply carries only the id and the token; the node has to keep both, the id to name itself
  // in heartbeats.
  w.Key("instance").BeginObject().Member("id", inst->id).EndObject();
  w.Member("apiToken", inst->apiToken);
  w.EndObject();
  co_return logged(req, jsonReply(status::created, w.Take()), note + " instance=" + inst->id);
}

Awaitable handleHeartbeat(BackendState& state, std::chrono::milliseconds delay, net::Request& req) {
  // The wait suspends this coroutine and leaves the thread free for other calls. It comes before
  // any check, so refused heartbeats are held back too.
  if (delay.count() > 0) {
    boost::asio::steady_timer timer(req.executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if (req.method() != net::http::verb::post) {
    co_return logged(req, errorReply(status::method_not_allowed, "method not allowed"), "");
  }
  auto body = json::ParseFirst(req.body());
  if (!body || !body->is_object()) {
    co_return logged(req, errorReply(status::bad_request, "invalid JSON body"), "");
  }
  std::string instanceId;
  // Stays false when the body has no metrics object; a rotation marked through /dev/rotate still
  // happens then.
  bool rotate = false;
  const auto& obj = body->get_object();
  (void)json::ReadString(obj, "instanceId", instanceId);
  if (const auto* metrics = json::Find(obj, "metrics");
      metrics != nullptr && metrics->is_object()) {
    (void)json::ReadBool(metrics->get_object(), "rotateZeveToken", rotate);
  }
  std::string note = "instance=" + instanceId;

  // The signature is checked over the raw body bytes, not the parsed object, since writing the
  // JSON again could change spacing or order and break the match.
  HeartbeatOutcome outcome =
      state.Heartbeat(instanceId, req.body(), req.Header("X-Signature"), rotate);
  // Both refusals answer 401; the message and the console note tell an unknown id from a bad
  // signature.
  if (!outcome.known) {
    co_return logged(req, errorReply(status::unauthorized, "unknown instance"), note + " unknown");
  }
  if (!outcome.verified) {
    co_return logged(req, errorReply(status::unauthorized, "invalid signature"),
                     note + " signature=invalid");
  }
  json::Writer w;
  w.BeginObject();
  w.Member("ok", true);
  // newToken is filled only by a rotation, so its being non-empty serves as the flag. The new
  // token is sent in this reply.
  w.Member("rotated", !outcome.newToken.empty());
  if (!outcome.newToken.empty()) w.Member("apiToken", outcome.newToken);
  w.EndObject();
  co_return logged(req, jsonReply(status::ok, w.Take()),
                   note + " signature=ok rotated=" + (outcome.newToken.empty() ? "false" : "true"));
}

Awaitable handleUpdateCheck(net::Request& req) {
  // 204 carries no body and tells the node there is no update; 11 is Beast's notation for
  // HTTP/1.1.
  net::Response res{status::no_content, 11};
  co_return logged(req, std::move(res), "no update");
}

Awaitable handleIngestURL(const BridgeKeys& keys, std::chrono::milliseconds delay,
                          net::Request& req) {
  if (delay.count() > 0) {
    boost::asio::steady_timer timer(req.executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  std::string serverId = queryValue(req, "serverId");
  std::string_view apiKey = req.Header("X-API-Key");
  std::string note = "serverId=" + serverId;
  // A missing serverId arrives here as an empty string, which Accepts refuses whatever the key.
  if (!keys.Accepts(apiKey, serverId)) {
    json::Writer w;
    w.BeginObject().Member("ok", false).Member("error", "invalid api key").EndObject();
    co_return logged(req, jsonReply(status::unauthorized, w.Take()), note + " key=rejected");
  }
  json::Writer w;
  w.BeginObject().Member("ok", true).Member("serverId", serverId).EndObject();
  co_return logged(req, jsonReply(status::ok, w.Take()), note + " key=accepted");
}

Awaitable handleForwarded(net::Request& req) {
  std::string serverId;
  // The body is parsed only for the console note. Text that is not a JSON object leaves serverId
  // empty and is still answered with 200.
  if (auto body = json::ParseFirst(req.body()); body && body->is_object()) {
    (void)json::ReadString(body->get_object(), "serverId", serverId);
  }
  std::string note = "serverId=" + serverId +
                     " forwarded=" + std::string(req.Header("X-Zeve-Forwarded")) +
                     " bytes=" + std::to_string(req.body().size());
  co_return logged(req, jsonReply(status::ok, R"({"ok":true})"), note);
}

Awaitable handleRotate(BackendState& state, net::Request& req) {
  if (req.method() != net::http::verb::post) {
    co_return logged(req, errorReply(status::method_not_allowed, "method not allowed"), "");
  }
  // Without an instanceId the empty string reaches RequestRotation, which then marks every
  // instance.
  std::string instanceId = queryValue(req, "instanceId");
  // This only marks. Each token changes at that instance's next verified heartbeat, so a marked
  // node that stays silent keeps its token.
  int marked = state.RequestRotation(instanceId);
  json::Writer w;
  w.BeginObject().Member("marked", marked).EndObject();
  co_return logged(req, jsonReply(status::ok, w.Take()),
                   "rotation on next heartbeat for " + std::to_string(marked) + " instance(s)");
}

Awaitable handleInstances(BackendState& state, net::Request& req) {
  co_return logged(req, jsonReply(status::ok, state.InstancesJSON()), "");
}

}  // namespace

// The handlers capture state and keys by reference but the delays by value, so options may go away
// once this returns. keys is only read and needs no lock; state does its own locking.
net::Router NewBackendRouter(BackendState& state, const BridgeKeys& keys, RouteOptions options) {
  net::Router router;
  // Wraps plain functions and lambdas alike into the one handler type the router takes.
  auto with = [](auto fn) { return net::Handler(std::move(fn)); };
  (void)router.Handle("/v1/zeve/register",
                      with([&state](net::Request& r) { return handleRegister(state, r); }));
  (void)router.Handle("/v1/zeve/heartbeat",
                      with([&state, delay = options.heartbeatDelay](net::Request& r) {
                        return handleHeartbeat(state, delay, r);
                      }));
  (void)router.Handle("/v1/zeve/updates/check", with(handleUpdateCheck));
  (void)router.Handle("/v1/bridge/ingest-url",
                      with([&keys, delay = options.validateDelay](net::Request& r) {
                        return handleIngestURL(keys, delay, r);
                      }));
  (void)router.Handle("/v1/bridge/heartbeat", with(handleForwarded));
  (void)router.Handle("/v1/bridge/players/delta", with(handleForwarded));
  (void)router.Handle("/dev/rotate",
                      with([&state](net::Request& r) { return handleRotate(state, r); }));
  (void)router.Handle("/dev/instances",
                      with([&state](net::Request& r) { return handleInstances(state, r); }));
  return router;
}

}  // namespace zeve::devbackend
