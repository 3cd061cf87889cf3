// The HTTP/1.x server: one io_context per I/O thread, one coroutine per connection, routing through
// a Router, the time-outs and limits of ServerOptions, and a graceful shutdown with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "net/router.hpp"
#include "net/server_options.hpp"
#include "util/error.hpp"

namespace zeve::net {

// Start and Shutdown are called by the owner, from one thread, never from a handler.
class Server {
 public:
  explicit Server(Router router, ServerOptions options = {});
  // Shuts down with a zero deadline if still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (host as given, "" for every interface; port 0 lets the OS pick), starts
  // listening and serving on the I/O threads, and returns. A bind or listen failure (port in use,
  // host not local) is returned and leaves nothing running. Called at most once.
  Status Start(std::string_view host, std::uint16_t port);

  // The bound port, once Start succeeded (the OS's pick for port 0).
  std::uint16_t Port() const;

  // Stops accepting, closes idle connections, lets requests in flight finish and closes their
  // connections after their responses. When the deadline passes first, the remaining handlers
  // are cancelled (their pending awaits fail) and their connections closed. Returns only once no
  // handler is running any more and the I/O threads have ended. The result is an error (code
  // errc::kTimeout) when the deadline cut requests off. Must not be called from a handler.
  // Repeated calls, or a call without a successful Start, return success.
  Status Shutdown(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeve::net
