/*
 * Runs both ends of the bridge inside the test process: a backend that checks keys and records
 * forwarded calls, and a node built from a real store and the real router. Both listen on loopback
 * ports picked by the system. A test posts to the node, which calls the backend, and then reads
 * what arrived there. The backend's handlers and the test thread share one State, guarded by its
 * mutex except for the atomic hold flag. Setup and transport problems become test failures rather
 * than exceptions. On the way down a server is always stopped before the store it uses is closed.
 */
#include "bridge/bridge_node.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>

#include "listeners/edge_listener.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace zeve::bridge::testing {
namespace {

net::ServerOptions serverOptions() {
  net::ServerOptions options;
  options.threads = 2;
  return options;
}

// Returns the first parameter with this name, or "" when it is missing or the query cannot be
// parsed. Decoding turns "+" into a space as well as undoing percent escapes, so a+b%2Fc reads "a
// b/c".
std::string queryValue(std::string_view rawQuery, std::string_view name) {
  // The node sends serverId form-encoded: decoded here as a backend would.
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return {};
  for (auto param : *params) {
    if (param.key == name)
      return boost::urls::pct_string_view(param.value).decode(boost::urls::encoding_opts(true));
  }
  return {};
}

net::Response jsonReply(net::http::status status, std::string body) {
  return net::MakeResponse(status, "application/json", std::move(body));
}

}  // namespace

FakeBackend::FakeBackend() {
  net::Router router;
  // The handlers copy this shared pointer, so a call still running keeps the state alive without
  // relying on the FakeBackend object.
  auto state = state_;
  EXPECT_TRUE(router.Handle(
      "/v1/bridge/ingest-url", [state](net::Request& req) -> boost::asio::awaitable<net::Response> {
        std::string serverId = queryValue(req.rawQuery, "serverId");
        std::string apiKey(req.Header("X-API-Key"));
        // Held until the handler returns, which is fine only because nothing is awaited below; a
        // co_await here would suspend the coroutine with the mutex locked.
        std::lock_guard lock(state->mu);
        // Counted before the outcome is decided, so refusals and forced failures count as well.
        ++state->validationCalls;
        if (state->failStatus != 0) {
          co_return jsonReply(static_cast<net::http::status>(state->failStatus), "");
        }
        bool accepted = false;
        // One key may be accepted for several server ids, hence the multimap and the walk over its
        // whole range. The id must match exactly, including case.
        auto [first, last] = state->keys.equal_range(apiKey);
        for (auto it = first; it != last; ++it) accepted = accepted || it->second == serverId;
        if (!accepted) co_return jsonReply(net::http::status::unauthorized, R"({"ok":false})");
        json::Writer w;
        w.BeginObject().Member("ok", true).Member("serverId", serverId).EndObject();
        co_return jsonReply(net::http::status::ok, w.Take());
      }));
  for (const char* path : {"/v1/bridge/heartbeat", "/v1/bridge/players/delta"}) {
    EXPECT_TRUE(
        router.Handle(path, [state](net::Request& req) -> boost::asio::awaitable<net::Response> {
          {
            // The inner block releases the mutex before the wait below, so a held call does not
            // lock out the test thread.
            std::lock_guard lock(state->mu);
            state->forwarded.push_back(ForwardedCall{req.path, std::string(req.Header("X-API-Key")),
                                                     std::string(req.Header("X-Zeve-Forwarded")),
                                                     std::string(req.Header("Content-Type")),
                                                     req.body()});
          }
          state->arrived.notify_all();
          // Waiting on a timer gives the server thread back between polls; a blocking sleep would
          // let two held calls occupy both threads.
          boost::asio::steady_timer timer(req.executor);
          while (state->holdForwards.load()) {
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(boost::asio::use_awaitable);
          }
          co_return jsonReply(net::http::status::ok, R"({"ok":true})");
        }));
  }
  server_ = std::make_unique<net::Server>(std::move(router), serverOptions());
  auto started = server_->Start("127.0.0.1", 0);
  EXPECT_TRUE(started.has_value()) << started.error().message();
  // Remembered here so that Url() still names the same address after Stop() has dropped the
  // server.
  port_ = server_->Port();
}

FakeBackend::~FakeBackend() { Stop(); }

std::string FakeBackend::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::AcceptKey(const std::string& apiKey, const std::string& serverId) {
  std::lock_guard lock(state_->mu);
  state_->keys.emplace(apiKey, serverId);
}

void FakeBackend::FailValidationWith(int status) {
  std::lock_guard lock(state_->mu);
  state_->failStatus = status;
}

void FakeBackend::HoldForwards(bool hold) { state_->holdForwards = hold; }

void FakeBackend::Stop() {
  // May run twice, once from a test and again from the destructor; the second time server_ is null
  // and nothing happens.
  if (server_) (void)server_->Shutdown(std::chrono::seconds(5));
  server_.reset();
}

int FakeBackend::ValidationCalls() const {
  std::lock_guard lock(state_->mu);
  return state_->validationCalls;
}

std::vector<ForwardedCall> FakeBackend::Forwarded() const {
  std::lock_guard lock(state_->mu);
  return state_->forwarded;
}

std::vector<ForwardedCall> FakeBackend::WaitForForwarded(size_t n) const {
  std::unique_lock lock(state_->mu);
  // On a timeout the calls seen so far are returned, possibly fewer than n, so callers check the
  // size before indexing.
  state_->arrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return state_->forwarded.size() >= n; });
  return state_->forwarded;
}

BridgeNode::BridgeNode(std::string backendUrl, config::EnvironmentConfig env) {
  cfg_.Backend.URL = std::move(backendUrl);
  cfg_.Env = std::move(env);
  auto opened = db::NewDatabase(dir_.Join("zeve.db"));
  if (!opened) {
    ADD_FAILURE() << "open store: " << opened.error().message();
    return;
  }
  db_ = std::move(*opened);
  // The store and the settings must be in place first, since the router is built from both. An
  // early return above leaves server_ null, and BaseUrl() then reports port 0.
  auto router = listeners::BuildRouter(*db_, cfg_);
  if (!router) {
    ADD_FAILURE() << "BuildRouter: " << router.error().message();
    return;
  }
  server_ = std::make_unique<net::Server>(std::move(*router), serverOptions());
  auto started = server_->Start("127.0.0.1", 0);
  if (!started) ADD_FAILURE() << "node start: " << started.error().message();
}

BridgeNode::~BridgeNode() {
  // The server goes first because its handlers work on the store.
  if (server_) (void)server_->Shutdown(std::chrono::seconds(5));
  server_.reset();
  if (db_) (void)db_->Close();
}

std::string BridgeNode::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0);
}

Reply BridgeNode::Call(std::string_view method, std::string_view path, std::string body,
                       const net::HeaderList& headers) const {
  auto res = client_.Do(net::ClientRequest(std::string(method), BaseUrl() + std::string(path),
                                           headers, std::move(body)));
  // Only a failed exchange lands here and yields status 0; an HTTP error status is an ordinary
  // reply for the test to judge.
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": " << res.error().message();
    return {};
  }
  return Reply{res->status, std::string(res->Header("Content-Type")), std::move(res->body)};
}

Reply BridgeNode::Post(std::string_view path, std::string body, std::string_view apiKey,
                       net::HeaderList extra) const {
  net::HeaderList headers{{"Content-Type", "application/json"}};
  if (!apiKey.empty()) headers.emplace_back("X-API-Key", std::string(apiKey));
  for (auto& h : extra) headers.push_back(std::move(h));
  return Call("POST", path, std::move(body), headers);
}

std::string ErrorBody(std::string_view code, std::string_view message) {
  json::Writer w;
  w.BeginObject().Member("error", "error").Member("code", code).Member("message", message);
  w.EndObject();
  // The line feed is part of the reply, so tests can compare whole bodies.
  return w.Take() + "\n";
}

}  // namespace zeve::bridge::testing
