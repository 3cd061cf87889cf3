#include "net/server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/server_state.hpp"

#ifdef __linux__
#include <sched.h>
#endif

namespace zeve::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using detail::Admission;
using detail::ConnectionExecutor;
using detail::LiveConnection;
using detail::ServerState;

std::string listenContext(std::string_view host, std::uint16_t port) {
  return "listen tcp " + std::string(host) + ":" + std::to_string(port);
}

// Opens, binds and listens; the error text names the address and the failed step.
Status openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::string_view host,
                    std::uint16_t port) {
  error_code ec;
  auto fail = [&](std::string_view step) {
    error_code ignored;
    acceptor.close(ignored);
    return Fail(listenContext(host, port) + ": " + std::string(step) + ": " + ec.message());
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket");
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);  // "" listens on IPv4 too
  }
#ifndef _WIN32
  // Lets a restarted node bind while old connections linger in TIME_WAIT. (On Windows the same
  // option would let another process take over a listening port.)
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return {};
}

// "" is every interface; an IPv6 literal may come with or without brackets; a name listens on
// its first IPv4 address when it has one (so "localhost" means 127.0.0.1).
Result<tcp::endpoint> resolveListenAddress(asio::io_context& ioc, std::string_view host,
                                           std::uint16_t port) {
  if (host.empty()) return tcp::endpoint(tcp::v6(), port);
  std::string_view literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  error_code ec;
  auto address = asio::ip::make_address(literal, ec);
  if (!ec) return tcp::endpoint(address, port);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Fail(listenContext(host, port) + ": lookup " + std::string(host) + ": " +
                (ec ? ec.message() : std::string("no such host")));
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

// The CPUs this process may run on (a cpuset or taskset can allow fewer than the machine has).
std::size_t usableCpus() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&set)));
  }
#endif
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// A connection past the cap: told so in one non-blocking write, then closed.
void refuse(tcp::socket& socket) {
  static constexpr std::string_view kUnavailable =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 24\r\nConnection: close\r\n\r\n503 Service Unavailable\n";
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kUnavailable), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Closes a connection picked for shedding, on its own executor, unless a request arrived on it
// in the meantime.
void shed(const std::shared_ptr<LiveConnection>& conn) {
  asio::post(conn->executor, [conn] {
    if (conn->idle.load()) {
      conn->Close();
    } else {
      conn->shedding.store(false);
    }
  });
}

// Reports the first of a run of like events and, once the run ends, how long it was: an accept
// loop that is out of descriptors or connections must not flood the log.
class Streak {
 public:
  Streak(const ServerState& state, std::string what) : state_(state), what_(std::move(what)) {}
  void Hit(const std::string& detail) {
    if (count_++ == 0) {
      state_.ReportError(Error("http: " + what_ + (detail.empty() ? "" : ": " + detail)));
    }
  }
  void End() {
    if (count_ > 1) {
      state_.ReportError(
          Error("http: " + what_ + " ended after " + std::to_string(count_) + " time(s)"));
    }
    count_ = 0;
  }

 private:
  const ServerState& state_;
  std::string what_;
  std::size_t count_ = 0;
};

// Connections are spread over the I/O contexts in turn and stay on theirs for life, so one
// connection's work never crosses threads and needs no strand.
asio::awaitable<void> acceptLoop(std::shared_ptr<ServerState> state, tcp::acceptor& acceptor,
                                 const std::vector<std::unique_ptr<asio::io_context>>& contexts) {
  struct Done {
    ServerState& state;
    ~Done() { state.RemoveTask(); }
  } done{*state};

  asio::steady_timer backoff(acceptor.get_executor());
  auto delay = std::chrono::milliseconds(5);
  Streak acceptErrors(*state, "accept error, backing off");
  Streak refusals(*state, "connection limit reached, refusing new connections");
  std::size_t next = 0;
  for (;;) {
    ConnectionExecutor executor = contexts[next]->get_executor();
    auto [ec, socket] =
        co_await acceptor.async_accept(executor, asio::as_tuple(asio::use_awaitable));
    if (state->stopping.load() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the pending connection stays queued, so wait before
      // trying again instead of spinning on it.
      acceptErrors.Hit(ec.message());
      backoff.expires_after(delay);
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    acceptErrors.End();
    delay = std::chrono::milliseconds(5);
    auto conn = std::make_shared<LiveConnection>(executor, tcp::socket(std::move(socket)));
    const Admission admission = state->AddConnection(conn);
    if (admission.shed) shed(admission.shed);
    if (admission.outcome == Admission::kStopping) co_return;
    if (admission.outcome == Admission::kRefused) {
      refusals.Hit("at most " + std::to_string(admission.cap) + " connection(s)");
      refuse(conn->socket);
      continue;
    }
    refusals.End();
    next = (next + 1) % contexts.size();
    conn->socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(conn->executor, detail::ServeConnection(state, conn),
                   asio::bind_cancellation_slot(conn->cancel.slot(), asio::detached));
  }
}

// Once a second, idle connections beyond the cap are shed without waiting for a newcomer to make
// room: the cap follows the descriptors in use, so it falls when the descriptor limit is lowered
// under the running process or the store opens more files, and the descriptors held by
// connections must be given back before the store or the client needs them.
asio::awaitable<void> watchDescriptors(std::shared_ptr<ServerState> state,
                                       asio::steady_timer& timer) {
  struct Done {
    ServerState& state;
    ~Done() { state.RemoveTask(); }
  } done{*state};
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (state->stopping.load() || ec == asio::error::operation_aborted) co_return;
    for (const auto& conn : state->OverCap()) shed(conn);
  }
}

}  // namespace

struct Server::Impl {
  Impl(Router router, ServerOptions options)
      : contexts(makeContexts(options.threads)),
        state(std::make_shared<ServerState>(std::move(router), std::move(options))),
        acceptor(*contexts.front()),
        descriptorWatch(*contexts.front()) {}

  // One io_context per I/O thread, each run by its thread alone (concurrency hint 1): no
  // locking between the threads on the hot path, and a connection's handlers never race.
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(std::size_t threads) {
    if (threads == 0) threads = usableCpus();
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (std::size_t i = 0; i < threads; ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::shared_ptr<ServerState> state;
  tcp::acceptor acceptor;
  asio::steady_timer descriptorWatch;  // only with the automatic connection cap
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool started = false;
  bool stopped = false;
};

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), std::move(options))) {}

Server::~Server() { (void)Shutdown(std::chrono::milliseconds(0)); }

Status Server::Start(std::string_view host, std::uint16_t port) {
  Impl& s = *impl_;
  if (s.started || s.stopped) return Fail("http server already started");

  auto endpoint = resolveListenAddress(*s.contexts.front(), host, port);
  if (!endpoint) return Fail(endpoint.error());
  auto opened = openAcceptor(s.acceptor, *endpoint, host, port);
  if (!opened && host.empty()) {
    // No IPv6 on this machine: every IPv4 interface then.
    endpoint = tcp::endpoint(tcp::v4(), port);
    opened = openAcceptor(s.acceptor, *endpoint, host, port);
  }
  if (!opened) return opened;

  error_code ec;
  s.port = s.acceptor.local_endpoint(ec).port();
  s.state->AddTask();
  asio::co_spawn(s.acceptor.get_executor(), acceptLoop(s.state, s.acceptor, s.contexts),
                 asio::detached);
  if (s.state->options.maxConnections == 0 && s.state->AddTask()) {
    asio::co_spawn(s.acceptor.get_executor(), watchDescriptors(s.state, s.descriptorWatch),
                   asio::detached);
  }
  s.threads.reserve(s.contexts.size());
  for (auto& ioc : s.contexts) {
    s.work.push_back(asio::make_work_guard(*ioc));
    s.threads.emplace_back([&ioc = *ioc] { ioc.run(); });
  }
  s.started = true;
  return {};
}

std::uint16_t Server::Port() const { return impl_->port; }

Status Server::Shutdown(std::chrono::milliseconds deadline) {
  Impl& s = *impl_;
  if (!s.started || s.stopped) return {};
  s.stopped = true;
  ServerState& state = *s.state;
  const auto until = std::chrono::steady_clock::now() + deadline;

  std::vector<std::shared_ptr<LiveConnection>> connections;
  {
    std::lock_guard lock(state.mu);
    state.stopping.store(true);
    connections.assign(state.connections.begin(), state.connections.end());
  }
  asio::post(s.acceptor.get_executor(), [&acceptor = s.acceptor, &watch = s.descriptorWatch] {
    error_code ignored;
    acceptor.close(ignored);
    watch.cancel();
  });
  // Connections waiting for a request are closed now; busy ones close after their response.
  for (auto& conn : connections) {
    asio::post(conn->executor, [conn] {
      if (conn->idle) conn->Close();
    });
  }

  bool inTime;
  {
    std::unique_lock lock(state.mu);
    inTime = state.changed.wait_until(lock, until, [&] { return state.tasks == 0; });
    if (!inTime) connections.assign(state.connections.begin(), state.connections.end());
  }
  if (!inTime) {
    for (auto& conn : connections) {
      asio::post(conn->executor, [conn] {
        conn->cancelled = true;
        conn->cancel.emit(asio::cancellation_type::terminal);
        conn->Close();
      });
    }
    // Handlers see the cancellation at their next await; the store may be closed right after
    // this returns, so wait until every one of them has really ended.
    std::unique_lock lock(state.mu);
    state.changed.wait(lock, [&] { return state.tasks == 0; });
  }

  s.work.clear();
  for (auto& ioc : s.contexts) ioc->stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();

  if (!inTime) {
    return Fail("http server shutdown: deadline exceeded; " + std::to_string(connections.size()) +
                    " connection(s) cut off",
                errc::kTimeout);
  }
  return {};
}

}  // namespace zeve::net
