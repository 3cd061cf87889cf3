/*
 * Serves the edge node's router and a scripted profile site over real loopback HTTP, so tests
 * exercise whole requests. EdgeNode fills its configuration, opens a store, hands both to
 * BuildRouter and starts the server; Send then turns an exchange into a plain Reply. A setup step
 * that fails is recorded as a test failure and the later members stay null, which Url and the
 * destructor allow for. FakeSteam's handlers share their lookup counts with the test thread under
 * a mutex.
 */
#include "edge_test_support.hpp"

#include <chrono>

#include "listeners/edge_listener.hpp"

namespace zeve::edge_api::testing {
namespace {

std::unique_ptr<net::Server> startServer(net::Router router, std::size_t ioThreads) {
  net::ServerOptions options;
  options.threads = ioThreads;
  auto server = std::make_unique<net::Server>(std::move(router), std::move(options));
  // Port 0 lets the OS pick a free port, so nodes can coexist; callers read the chosen one back
  // through Port().
  auto started = server->Start("127.0.0.1", 0);
  if (!started) ADD_FAILURE() << "server start: " << started.error().message();
  return server;
}

}  // namespace

EdgeNode::EdgeNode(listeners::RouterOptions options, std::size_t ioThreads,
                   config::EnvironmentConfig env) {
  cfg_.Backend.URL = "http://127.0.0.1:9";  // never called by these tests
  cfg_.Env = std::move(env);
  cfg_.Instance.Tokens.Store(config::TokenPair{std::string(kToken), ""});
  auto opened = db::NewDatabase(dir_.Join("zeve.db"));
  if (!opened) {
    ADD_FAILURE() << "open store: " << opened.error().message();
    return;
  }
  db_ = std::move(*opened);
  auto router = listeners::BuildRouter(*db_, cfg_, std::move(options));
  if (!router) {
    ADD_FAILURE() << "BuildRouter: " << router.error().message();
    return;
  }
  server_ = startServer(std::move(*router), ioThreads);
}

EdgeNode::~EdgeNode() {
  // The server goes before the store, because the router was built over *db_ and a request still
  // running may use it.
  if (server_) (void)server_->Shutdown(std::chrono::seconds(5));
  server_.reset();
  if (db_) (void)db_->Close();
}

std::string EdgeNode::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0) +
         std::string(pathAndQuery);
}

Reply EdgeNode::Send(std::string_view method, std::string_view pathAndQuery, std::string body,
                     std::string_view token) const {
  net::HeaderList headers;
  if (!token.empty()) headers.emplace_back("X-Zeve-Token", std::string(token));
  // The body is tested here, before the call below moves it away.
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  auto res = client_.Do(net::ClientRequest(std::string(method), Url(pathAndQuery),
                                           std::move(headers), std::move(body)));
  if (!res) {
    ADD_FAILURE() << method << " " << pathAndQuery << ": " << res.error().message();
    return {};
  }
  return Reply{res->status, std::string(res->Header("Content-Type")), std::move(res->body)};
}

FakeSteam::FakeSteam(std::vector<SteamProfile> profiles) {
  net::Router router;
  for (SteamProfile& p : profiles) {
    auto counts = counts_;
    // Copied before p is moved into answer, since the route below still needs the id.
    const std::string id = p.id;
    auto answer = std::make_shared<const SteamProfile>(std::move(p));
    auto handler = [counts, answer](net::Request& req) -> boost::asio::awaitable<net::Response> {
      {
        // Counting comes before the query check, so a lookup answered with 400 counts too. The
        // lock is needed because the server runs two I/O threads.
        std::lock_guard lock(counts->mu);
        ++counts->lookups[answer->id];
      }
      if (req.rawQuery != "xml=1") {
        co_return net::PlainTextResponse(net::http::status::bad_request, "xml=1 expected");
      }
      co_return net::MakeResponse(static_cast<net::http::status>(answer->status), "text/xml",
                                  answer->document);
    };
    EXPECT_TRUE(router.Handle("/profiles/" + id + "/", handler));
  }
  server_ = startServer(std::move(router), 2);
  // With proxy variables set, a client that honours them could send loopback requests elsewhere.
  for (const char* proxy :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env_.Unset(proxy);
  }
}

FakeSteam::~FakeSteam() {
  if (server_) (void)server_->Shutdown(std::chrono::seconds(5));
}

int FakeSteam::Lookups(const std::string& id) const {
  std::lock_guard lock(counts_->mu);
  auto it = counts_->lookups.find(id);
  return it == counts_->lookups.end() ? 0 : it->second;
}

std::string FakeSteam::Url() const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0);
}

std::string ProfileDocument(std::string_view avatarUrl) {
  // The spaces around avatarUrl inside the CDATA are deliberate input: a reader has to trim them
  // to get the address.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<profile>\n"
         "\t<steamID64>76561197960265728</steamID64>\n"
         "\t<avatarMedium><![CDATA[https://avatars.example/medium.jpg]]></avatarMedium>\n"
         "\t<avatarFull><![CDATA[ " +
         std::string(avatarUrl) + " ]]></avatarFull>\n</profile>";
}

std::string PlayerRowJson(std::string_view playerId, std::string_view serverId,
                          std::string_view extraMembers) {
  std::string row = "{\"player_id\":\"" + std::string(playerId) + "\",\"server_id\":\"" +
                    std::string(serverId) + "\"";
  // extraMembers is raw JSON without a leading comma, such as "isp":"x"; nothing is escaped here.
  if (!extraMembers.empty()) row += "," + std::string(extraMembers);
  return row + "}";
}

}  // namespace zeve::edge_api::testing
