// Internal to the server: what the accept loop, the connection coroutines and Shutdown share,
// and the registry through which Shutdown finds idle connections and waits for running ones.
#pragma once

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "net/router.hpp"
#include "net/server_options.hpp"

namespace zeve::net::detail {

// The executor of the io_context a connection lives on. Each io_context is run by one thread,
// so everything posted to it runs in order, as on a strand.
using ConnectionExecutor = boost::asio::io_context::executor_type;

// One accepted connection. Its fields other than the executor are touched only on the executor.
struct LiveConnection {
  LiveConnection(ConnectionExecutor e, boost::asio::ip::tcp::socket socket)
      : executor(std::move(e)), stream(std::move(socket)) {}

  ConnectionExecutor executor;
  boost::beast::tcp_stream stream;
  // Waiting for the first byte of a request: Shutdown may close it at once.
  bool idle = false;
  // Shutdown's deadline passed: the handler is being cancelled and nothing more is written.
  bool cancelled = false;
  boost::asio::cancellation_signal cancel;
};

struct ServerState {
  ServerState(Router r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {}

  const Router router;
  const ServerOptions options;
  std::atomic<bool> stopping{false};

  // Counts the accept loop and every connection coroutine; Shutdown waits for zero.
  std::mutex mu;
  std::condition_variable changed;
  std::size_t tasks = 0;
  std::unordered_set<std::shared_ptr<LiveConnection>> connections;

  // Adds a task unless the server is stopping.
  bool AddTask();
  void RemoveTask();
  // Registers a connection (and counts it as a task) unless the server is stopping.
  bool AddConnection(const std::shared_ptr<LiveConnection>& conn);
  void RemoveConnection(const std::shared_ptr<LiveConnection>& conn);

  void ReportError(const Error& error) const {
    if (options.onError) options.onError(error);
  }
};

// Serves requests on one connection until it closes; ends by removing the connection.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<ServerState> state,
                                             std::shared_ptr<LiveConnection> conn);

}  // namespace zeve::net::detail
