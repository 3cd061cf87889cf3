// Settings of the HTTP server. The defaults are the edge node's; tests shorten the time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "net/request_observer.hpp"

#include "util/error.hpp"

namespace zeve::net {

struct ServerOptions {
  // I/O threads, each running its own io_context; 0 means one per CPU the process may use.
  std::size_t threads = 0;
  // From the start of a request (the accept, or the first byte of a later request on a kept-alive
  // connection) until its header block is complete. A slow sender is cut off when it passes.
  std::chrono::milliseconds readHeaderTimeout{std::chrono::seconds(5)};
  // From the same start until the whole request, body included, has been read.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(15)};
  // For writing one response.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(15)};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // Largest request header block (request line included). Larger: 431 and the connection closes.
  std::size_t maxHeaderBytes = 1 << 20;
  // Most connections open at once; 0: the descriptor limit at construction less a reserve for
  // the store, the log files and outgoing calls (ConnectionCapFor). Once the open connections
  // come near it, each new connection closes the one that has waited longest for a request;
  // at the cap a new connection gets a plain 503 and is closed.
  std::size_t maxConnections = 0;
  // Told about failures that end no call: accept errors, exceptions escaping a handler.
  std::function<void(const Error&)> onError;
  // Told about every answered request and every connection; nullptr: nobody.
  std::shared_ptr<RequestObserver> observer;
};

}  // namespace zeve::net
