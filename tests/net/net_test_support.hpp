// Helpers for the net tests: a server on a loopback port the OS picks, and a raw client socket
// for what a well-behaved HTTP client never does (slow headers, huge headers, HTTP/1.0).
#pragma once

#include <gtest/gtest.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

#include "net/server.hpp"

namespace zeve::net::testing {

struct TestServer {
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::string Url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(pathAndQuery);
  }
};

// Starts the router on 127.0.0.1 with an OS-picked port (fails the test on error).
TestServer StartServer(Router router, ServerOptions options = {});

// Options with short time-outs for tests that wait for one of them; the rest stay long.
ServerOptions TestOptions();

using RawResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A blocking TCP client whose reads give up after a guard time so no test can hang.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the peer has closed or reset the connection.
  bool Send(std::string_view data);
  // The next response, or nullopt when the connection ended (or the guard time passed) first.
  std::optional<RawResponse> ReadResponse();
  // Reads until the peer closes (what arrives stays in pending()); false if the guard time
  // passed first.
  bool WaitForClose();
  // Bytes received but not consumed by ReadResponse.
  const std::string& pending() const { return pending_; }

 private:
  // -1: closed or reset; 0: guard time passed; else bytes appended to pending_.
  long readSome();
  int fd_ = -1;
  std::string pending_;
};

}  // namespace zeve::net::testing
