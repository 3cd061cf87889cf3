// Internal to the server: what the accept loop, the connection coroutines and Shutdown share,
// and the registry through which Shutdown finds idle connections and waits for running ones.
#pragma once

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "net/router.hpp"
#include "net/server_options.hpp"

namespace zeve::net::detail {

// The executor of the io_context a connection lives on. Each io_context is run by one thread,
// so everything posted to it runs in order, as on a strand.
using ConnectionExecutor = boost::asio::io_context::executor_type;

// One accepted connection. Its fields other than the executor are touched only on the executor.
//
// Time-outs: each step that waits on the peer sets a deadline; a watchdog timer closes the socket
// once the deadline passes, which ends the pending read or write. Moving the deadline later is a
// plain assignment (the watchdog re-arms itself when it wakes early), so the per-request path
// touches no timer queue.
struct LiveConnection : std::enable_shared_from_this<LiveConnection> {
  using Clock = std::chrono::steady_clock;

  LiveConnection(ConnectionExecutor e, boost::asio::ip::tcp::socket s)
      : executor(std::move(e)), socket(std::move(s)), watchdog(executor) {}

  // The socket closes when `when` passes, unless a later call moves the deadline.
  void ExpireAt(Clock::time_point when);
  void ExpireAfter(Clock::duration d) { ExpireAt(Clock::now() + d); }
  // No deadline: the server is busy with the request, not waiting on the peer.
  void ExpireNever() { deadline = Clock::time_point::max(); }
  // Closes the socket (pending operations fail) and stops the watchdog.
  void Close();

  ConnectionExecutor executor;
  boost::asio::ip::tcp::socket socket;
  // Waiting for a request (no complete header block yet): Shutdown may close it at once, and the
  // accept loop may shed it when the connections come near their cap. Read from other threads.
  std::atomic<bool> idle{false};
  // When it last became idle (steady clock ticks): the longest idle is shed first.
  std::atomic<Clock::rep> idleSince{0};
  // Picked for shedding; its close is on its way.
  std::atomic<bool> shedding{false};
  void MarkIdle() {
    idleSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    idle.store(true);
  }
  // Shutdown's deadline passed: the handler is being cancelled and nothing more is written.
  bool cancelled = false;
  boost::asio::cancellation_signal cancel;

 private:
  void armWatchdog(Clock::time_point when);
  void onWatchdog();

  boost::asio::steady_timer watchdog;
  Clock::time_point deadline = Clock::time_point::max();
  // When the watchdog wakes next; max when it is not armed.
  Clock::time_point watchdogAt = Clock::time_point::max();
};

// What the accept loop does with a new connection.
struct Admission {
  enum Outcome { kStopping, kRefused, kAdded } outcome = kStopping;
  // An idle connection to close now to make room, if the connections came near the cap.
  std::shared_ptr<LiveConnection> shed;
  std::size_t cap = 0;  // the connection cap it was measured against
};

struct ServerState {
  ServerState(Router r, ServerOptions o);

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
  // Registers a connection (and counts it as a task) unless the server is stopping or the cap
  // is reached; near the cap it picks the longest idle connection to shed.
  Admission AddConnection(const std::shared_ptr<LiveConnection>& conn);
  void RemoveConnection(const std::shared_ptr<LiveConnection>& conn);
  // With the descriptors counted afresh: the idle connections beyond the cap, longest idle first,
  // marked for shedding. For a descriptor limit lowered, or the store grown, while connections
  // are held and no newcomer arrives to make room.
  std::vector<std::shared_ptr<LiveConnection>> OverCap();

  // Descriptors are counted afresh at most this often (and by OverCap).
  static constexpr std::chrono::milliseconds kRecountEvery{100};

  void ReportError(const Error& error) const {
    if (options.onError) options.onError(error);
  }

 private:
  // Counts the process's open descriptors when the last count is older than kRecountEvery (or
  // when forced). Only for the automatic cap.
  void countDescriptors(bool force);
  // The cap in force: options.maxConnections when set; otherwise what the descriptor limit and
  // the descriptors held by everything but the connections leave (ConnectionCapNow), with the
  // connections opened or closed since the last count added or taken off. mu held.
  std::size_t capLocked() const;

  // The last count of open descriptors and the connections open then (mu); when it was taken.
  std::size_t countedOpen_ = 0;
  std::size_t countedConnections_ = 0;
  bool counted_ = false;
  std::atomic<std::chrono::steady_clock::rep> countedAt_{0};
};

// Serves requests on one connection until it closes; ends by removing the connection.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<ServerState> state,
                                             std::shared_ptr<LiveConnection> conn);

}  // namespace zeve::net::detail
