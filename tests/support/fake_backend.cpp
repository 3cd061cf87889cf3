/*
 * Runs a real HTTP server on a loopback port inside the test process, with the same handler on
 * every given path. The handler records the request, takes the oldest queued reply or else the
 * fallback, waits out its delay and answers. The test and the server thread share the recorded
 * calls and replies through State, under its mutex.
 */
#include "support/fake_backend.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/request.hpp"

namespace zeve::linktest {

FakeBackend::FakeBackend(std::vector<std::string> paths) : state_(std::make_shared<State>()) {
  net::Router router;
  for (const auto& path : paths) {
    // The handler holds its own reference to the state, so a running request does not reach
    // through the FakeBackend object.
    auto handler = [state = state_](net::Request& req) -> boost::asio::awaitable<net::Response> {
      CannedReply reply;
      {
        // The lock ends with this block, before the co_await: held across the suspension, it would
        // block Calls() in the test for the whole delay.
        std::lock_guard lock(state->mu);
        state->calls.push_back(RecordedCall{
            .method = std::string(req.methodString()),
            .path = req.path,
            .body = req.body(),
            .contentType = std::string(req.Header("Content-Type")),
            .signature = std::string(req.Header("X-Signature")),
            .zeveToken = std::string(req.Header("X-Zeve-Token")),
        });
        // The reply is chosen on arrival, before any delay. With a 500 and a 503 queued, the first
        // call gets 500, the second 503, the third the fallback.
        if (!state->queued.empty()) {
          reply = state->queued.front();
          state->queued.pop_front();
        } else {
          reply = state->fallback;
        }
      }
      if (reply.delay.count() > 0) {
        boost::asio::steady_timer timer(req.executor, reply.delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return net::MakeResponse(static_cast<net::http::status>(reply.status), "application/json",
                                  reply.body);
    };
    EXPECT_TRUE(router.Handle(path, handler));
  }
  net::ServerOptions options;
  options.threads = 1;
  server_ = std::make_unique<net::Server>(std::move(router), options);
  // Port 0 lets the system choose, so the real port is known only after Start.
  auto started = server_->Start("127.0.0.1", 0);
  EXPECT_TRUE(started) << started.error().message();
  port_ = server_->Port();
}

FakeBackend::~FakeBackend() { (void)server_->Shutdown(std::chrono::milliseconds(0)); }

void FakeBackend::Queue(CannedReply reply) {
  std::lock_guard lock(state_->mu);
  state_->queued.push_back(std::move(reply));
}

void FakeBackend::SetFallback(CannedReply reply) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(reply);
}

std::vector<RecordedCall> FakeBackend::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

std::vector<RecordedCall> FakeBackend::CallsTo(const std::string& path) const {
  std::vector<RecordedCall> out;
  for (auto& call : Calls()) {
    if (call.path == path) out.push_back(call);
  }
  return out;
}

std::uint16_t ClosedPort() {
  // A port the system just handed out and took back: nothing listens there.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace zeve::linktest
