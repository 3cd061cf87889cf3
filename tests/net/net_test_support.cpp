/*
 * Runs a server inside the test process and talks to it over a plain blocking socket. StartServer
 * returns the server together with its port, and a RawConnection connects to that port. All
 * receiving goes through readSome, which appends to pending_; ReadResponse parses from there and
 * leaves surplus bytes for the next call. Both socket directions carry the same guard time, so a
 * silent peer ends a call instead of blocking it.
 */
#include "net_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <cerrno>

namespace zeve::net::testing {

namespace {
// Long enough for a loaded machine, short enough that a broken server fails the test quickly.
constexpr int kGuardSeconds = 20;
}  // namespace

TestServer StartServer(Router router, ServerOptions options) {
  if (options.threads == 0) options.threads = 2;
  TestServer t;
  t.server = std::make_unique<Server>(std::move(router), std::move(options));
  auto started = t.server->Start("127.0.0.1", 0);
  // EXPECT, since gtest's ASSERT macros return without a value and this function must return a
  // TestServer.
  EXPECT_TRUE(started) << (started ? "" : started.error().message());
  t.port = t.server->Port();
  return t;
}

ServerOptions TestOptions() {
  ServerOptions o;
  o.threads = 2;
  return o;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  timeval tv{kGuardSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time and makes connected() false.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a write to a closed peer fails with an error; SIGPIPE would otherwise end
    // the test process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long RawConnection::readSome() {
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n > 0) {
    pending_.append(buf, static_cast<std::size_t>(n));
    return n;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

std::optional<RawResponse> RawConnection::ReadResponse() {
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  parser.eager(true);
  parser.body_limit(boost::none);
  for (;;) {
    if (!pending_.empty()) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec && ec != boost::beast::http::error::need_more) return std::nullopt;
      if (parser.is_done()) return parser.release();
      // The parser took something and bytes remain, so parse again before blocking in recv. With
      // used == 0 it needs more input first.
      if (used > 0 && !pending_.empty()) continue;
    }
    long n = readSome();
    if (n == 0) return std::nullopt;
    if (n < 0) {
      // A reply delimited by the close ends here.
      boost::system::error_code ec;
      parser.put_eof(ec);
      if (!ec && parser.is_done()) return parser.release();
      return std::nullopt;
    }
  }
}

bool RawConnection::WaitForClose() {
  for (;;) {
    long n = readSome();
    if (n < 0) return true;
    if (n == 0) return false;
  }
}

}  // namespace zeve::net::testing
