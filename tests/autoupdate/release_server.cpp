/*
 * Serves canned HTTP replies on loopback so that a test can steer what an HTTP client receives and
 * look at what it sent. Each route handler records the request through the shared seen lambda
 * before it works out the answer, so a request shows up in the log even when its reply never
 * comes. Handlers run on the server's own threads while the test changes replies and reads the
 * log, so check_, release_ and requests_ are touched under mu_. The handlers reach the object
 * through a plain this pointer, so the server has to stop before the members are destroyed.
 */
#include "release_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>

namespace zeve::autoupdate::testing {

namespace asio = boost::asio;
namespace http = net::http;

namespace {

net::Response reply(const CannedReply& canned) {
  return net::MakeResponse(static_cast<http::status>(canned.status), canned.contentType,
                           canned.body);
}

// Callers pass a path without scheme or host, so the client has to resolve Location against the
// URL it just asked for.
net::Response redirectTo(std::string location) {
  net::Response res = net::MakeResponse(http::status::found, "", "");
  res.set(http::field::location, location);
  return res;
}

}  // namespace

ReleaseServer::ReleaseServer() {
  net::Router router;
  // The handlers take copies of this lambda, because the local one is gone once the constructor
  // returns.
  auto seen = [this](net::Request& req) {
    SeenRequest s;
    s.method = std::string(req.methodString());
    s.target = std::string(req.message.target());
    for (const auto& field : req.message) s.headerNames.emplace_back(field.name_string());
    record(std::move(s));
  };
  (void)router.Handle(std::string(kCheckPath),
                      [this, seen](net::Request& req) -> asio::awaitable<net::Response> {
                        seen(req);
                        CannedReply canned;
                        {
                          // The inner block drops the lock before the reply is built from the
                          // copy, so setCheckReply can run at any time.
                          std::lock_guard lock(mu_);
                          canned = check_;
                        }
                        co_return reply(canned);
                      });
  (void)router.Handle(std::string(kReleasePath),
                      [this, seen](net::Request& req) -> asio::awaitable<net::Response> {
                        seen(req);
                        CannedReply canned;
                        {
                          std::lock_guard lock(mu_);
                          canned = release_;
                        }
                        co_return reply(canned);
                      });
  (void)router.Handle(std::string(kMovedPath),
                      [seen](net::Request& req) -> asio::awaitable<net::Response> {
                        seen(req);
                        co_return redirectTo(std::string(kReleasePath));
                      });
  (void)router.Handle(
      std::string(kHopsPath), [seen](net::Request& req) -> asio::awaitable<net::Response> {
        seen(req);
        // With "n=2" the client is sent to "n=1", then "n=0", which answers 200: two redirects,
        // three recorded requests. A query that doesn't begin with "n=" counts as 0.
        int n = req.rawQuery.starts_with("n=") ? std::stoi(req.rawQuery.substr(2)) : 0;
        if (n <= 0) co_return net::MakeResponse(http::status::ok, "text/plain", "arrived");
        co_return redirectTo(std::string(kHopsPath) + "?n=" + std::to_string(n - 1));
      });
  (void)router.Handle(std::string(kHangPath),
                      [seen](net::Request& req) -> asio::awaitable<net::Response> {
                        seen(req);
                        // Waiting on a timer suspends the coroutine without occupying one of the
                        // two server threads, so the other routes keep answering.
                        asio::steady_timer timer(req.executor, std::chrono::hours(1));
                        co_await timer.async_wait(asio::use_awaitable);
                        co_return net::MakeResponse(http::status::ok, "text/plain", "late");
                      });

  net::ServerOptions options;
  options.threads = 2;
  server_ = std::make_unique<net::Server>(std::move(router), std::move(options));
  if (auto s = server_->Start("127.0.0.1", 0); !s) {
    throw std::runtime_error("release server: " + s.error().message());
  }
}

// The shutdown must come first: server_ is declared before the mutex and the log, so it would be
// destroyed after them while handlers could still use them.
ReleaseServer::~ReleaseServer() { (void)server_->Shutdown(std::chrono::milliseconds(0)); }

std::string ReleaseServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(server_->Port());
}

void ReleaseServer::setCheckReply(CannedReply reply) {
  std::lock_guard lock(mu_);
  check_ = std::move(reply);
}

void ReleaseServer::setRelease(CannedReply reply) {
  std::lock_guard lock(mu_);
  release_ = std::move(reply);
}

std::vector<SeenRequest> ReleaseServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool ReleaseServer::waitForRequest(std::string_view targetPrefix) const {
  std::unique_lock lock(mu_);
  // The condition is tested before the first wait and the log is never cleared, so a request that
  // came in earlier counts too. After 60 seconds without a match the result is false.
  return arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
    for (const auto& r : requests_) {
      if (r.target.starts_with(targetPrefix)) return true;
    }
    return false;
  });
}

void ReleaseServer::record(SeenRequest seen) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(seen));
  arrived_.notify_all();
}

}  // namespace zeve::autoupdate::testing
