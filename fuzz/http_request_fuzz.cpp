// Whatever a client sends: the bytes go to the real server over a loopback connection (request
// parsing, target splitting, routing, body limits, replies and closing are all the server's own),
// the client's sending side is closed, and everything the server answers is read.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/bodies.hpp"
#include "net/server.hpp"

namespace {

namespace asio = boost::asio;
using namespace zeve::net;

// One route of each kind the node registers: a bounded JSON body, no limit, a limit with its own
// too-large reply, and a handler that throws.
Router makeRouter() {
  Router router;
  auto must = [](const zeve::Status& registered) {
    if (!registered) std::abort();
  };
  must(router.Handle(
      "/v1/bridge/heartbeat",
      [](Request& req) -> asio::awaitable<Response> {
        auto body = zeve::bridge::ReadBridgeHeartbeat(req.body());
        std::string text = std::string(req.Header("X-Api-Key")) + req.rawQuery;
        if (body) text += body->serverId;
        co_return MakeResponse(body ? http::status::ok : http::status::bad_request, "text/plain",
                               std::move(text));
      },
      RouteOptions{.maxBody = 256}));
  must(router.Handle("/v1/players/batch", [](Request& req) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", std::to_string(req.body().size()));
  }));
  must(router.Handle(
      "/small",
      [](Request&) -> asio::awaitable<Response> {
        co_return MakeResponse(http::status::ok, "text/plain", "small");
      },
      RouteOptions{.maxBody = 8, .onBodyTooLarge = [](Request& req) -> asio::awaitable<Response> {
                     co_return PlainTextResponse(http::status::payload_too_large, req.path);
                   }}));
  must(router.Handle("/fails", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("handler failed");
    co_return Response{};
  }));
  must(router.Handle("/a b/%", [](Request& req) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", req.path);
  }));
  return router;
}

std::uint16_t serverPort() {
  static const std::unique_ptr<Server> server = [] {
    ServerOptions options;
    options.threads = 1;
    options.maxHeaderBytes = 2048;  // small enough for inputs to reach it
    options.onError = [](const zeve::Error& e) {
      if (e.message().find("/fails") == std::string::npos) {
        std::fprintf(stderr, "server error: %s\n", e.message().c_str());
      }
    };
    auto s = std::make_unique<Server>(makeRouter(), std::move(options));
    if (!s->Start("127.0.0.1", 0)) std::abort();
    return s;
  }();
  return server->Port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  // A server that neither answers nor closes within this time is a hang worth reporting.
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(serverPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal interrupts blocking calls: an interrupted connect goes on in the
  // background and is waited for. At hundreds of connections a second the local ports can all be
  // waiting out their closes: that is the client's shortage, not the server's, so it waits too.
  int attempts = 0;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EISCONN) {
    if (errno == EINTR || errno == EALREADY || errno == EINPROGRESS) {
      pollfd pending{fd, POLLOUT, 0};
      ::poll(&pending, 1, 100);
      continue;
    }
    if (errno != EADDRNOTAVAIL || ++attempts == 100) {
      std::perror("connect to the server");
      std::abort();
    }
    ::usleep(100 * 1000);
  }

  // The server may close early (a reply to a broken head): what it did not take is dropped.
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);

  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      std::fputs("the server neither answered nor closed\n", stderr);
      std::abort();
    }
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Whatever was sent, anything the server says is an HTTP/1.x response.
  if (!reply.empty() && !reply.starts_with("HTTP/1.")) {
    std::fputs("the server's reply is not an HTTP/1.x response\n", stderr);
    std::abort();
  }
  return 0;
}
