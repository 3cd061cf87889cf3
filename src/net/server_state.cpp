#include "net/server_state.hpp"

#include <algorithm>

#include "net/descriptor_limit.hpp"

namespace zeve::net::detail {
namespace {

std::size_t connectionCap(const ServerOptions& options) {
  if (options.maxConnections != 0) return options.maxConnections;
  return std::max<std::size_t>(1, ConnectionCapFor(DescriptorLimit()));
}

}  // namespace

ServerState::ServerState(Router r, ServerOptions o)
    : router(std::move(r)),
      options(std::move(o)),
      maxConnections(connectionCap(options)),
      // Shedding starts an eighth below the cap, so idle connections make way before any
      // newcomer has to be refused.
      shedFrom(maxConnections - std::max<std::size_t>(1, maxConnections / 8)) {}

void LiveConnection::ExpireAt(Clock::time_point when) {
  deadline = when;
  if (when < watchdogAt) armWatchdog(when);
}

void LiveConnection::armWatchdog(Clock::time_point when) {
  watchdogAt = when;
  watchdog.expires_at(when);  // cancels the earlier wait, whose handler then does nothing
  watchdog.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->onWatchdog();
  });
}

void LiveConnection::onWatchdog() {
  watchdogAt = Clock::time_point::max();
  if (deadline == Clock::time_point::max()) return;
  if (Clock::now() >= deadline) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  armWatchdog(deadline);
}

void LiveConnection::Close() {
  boost::system::error_code ignored;
  socket.close(ignored);
  watchdog.cancel();
  watchdogAt = Clock::time_point::max();
}

bool ServerState::AddTask() {
  std::lock_guard lock(mu);
  if (stopping.load()) return false;
  ++tasks;
  return true;
}

void ServerState::RemoveTask() {
  std::lock_guard lock(mu);
  --tasks;
  changed.notify_all();
}

Admission ServerState::AddConnection(const std::shared_ptr<LiveConnection>& conn) {
  std::lock_guard lock(mu);
  Admission admission;
  if (stopping.load()) return admission;
  if (connections.size() >= shedFrom) {
    LiveConnection::Clock::rep oldest = 0;
    for (const auto& candidate : connections) {
      if (!candidate->idle.load() || candidate->shedding.load()) continue;
      const auto since = candidate->idleSince.load(std::memory_order_relaxed);
      if (!admission.shed || since < oldest) {
        admission.shed = candidate;
        oldest = since;
      }
    }
    if (admission.shed) admission.shed->shedding.store(true);
  }
  if (connections.size() >= maxConnections) {
    admission.outcome = Admission::kRefused;
    return admission;
  }
  ++tasks;
  connections.insert(conn);
  admission.outcome = Admission::kAdded;
  if (options.observer) options.observer->ConnectionOpened();
  return admission;
}

void ServerState::RemoveConnection(const std::shared_ptr<LiveConnection>& conn) {
  if (options.observer) options.observer->ConnectionClosed();
  std::lock_guard lock(mu);
  connections.erase(conn);
  --tasks;
  changed.notify_all();
}

}  // namespace zeve::net::detail
