#include "support/fake_backend.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/request.hpp"

namespace zeve::linktest {

FakeBackend::FakeBackend(std::vector<std::string> paths) : state_(std::make_shared<State>()) {
  net::Router router;
  for (const auto& path : paths) {
    auto handler = [state = state_](net::Request& req) -> boost::asio::awaitable<net::Response> {
      CannedReply reply;
      {
        std::lock_guard lock(state->mu);
        state->calls.push_back(RecordedCall{
            .method = std::string(req.methodString()),
            .path = req.path,
            .body = req.body(),
            .contentType = std::string(req.Header("Content-Type")),
            .signature = std::string(req.Header("X-Signature")),
            .zeveToken = std::string(req.Header("X-Zeve-Token")),
        });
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
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zeve::linktest
