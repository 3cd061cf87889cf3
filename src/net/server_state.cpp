/*
 * Decides whether a new connection is admitted or refused and which idle ones make way, keeps the
 * task count Shutdown waits on, and runs each connection's time-out. AddConnection and OverCap
 * follow the same path: refresh the descriptor count, derive the cap from it under mu, then mark
 * idle connections as shedding. Marked connections are only handed back; the caller closes them on
 * their own executor. The watchdog methods take no lock and rely on running on the connection's
 * executor.
 */
#include "net/server_state.hpp"

#include <algorithm>

#include "net/descriptor_limit.hpp"

namespace zeve::net::detail {
namespace {

// Shedding starts an eighth below the cap, so idle connections make way before any newcomer has
// to be refused.
std::size_t shedFrom(std::size_t cap) {
  // A cap of 100 starts shedding at 88 connections, a cap of 4 at 3. The min keeps a cap of 0 from
  // wrapping around.
  return cap - std::min(cap, std::max<std::size_t>(1, cap / 8));
}

}  // namespace

ServerState::ServerState(Router r, ServerOptions o) : router(std::move(r)), options(std::move(o)) {}

void ServerState::countDescriptors(bool force) {
  if (options.maxConnections != 0) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto last = countedAt_.load(std::memory_order_relaxed);
  if (!force && last != 0 &&
      now - last < std::chrono::steady_clock::duration(kRecountEvery).count()) {
    return;
  }
  // Stored before the count, so a failed listing is not retried by unforced calls until
  // kRecountEvery has passed; the previous count stays in use.
  countedAt_.store(now, std::memory_order_relaxed);
  // Outside the lock: a listing of many descriptors must not hold up the I/O threads.
  std::optional<std::size_t> open = OpenDescriptors();
  if (!open) return;
  std::lock_guard lock(mu);
  countedOpen_ = *open;
  countedConnections_ = connections.size();
  counted_ = true;
}

std::size_t ServerState::capLocked() const {
  if (options.maxConnections != 0) return options.maxConnections;
  const std::size_t limit = DescriptorLimit();
  if (!counted_) return std::max<std::size_t>(1, ConnectionCapFor(limit));
  // Connections opened or closed since the count hold or free one descriptor each.
  std::size_t open = countedOpen_;
  // Counted 50 open with 20 connections: 25 connections now give 55, 15 give 45.
  if (connections.size() >= countedConnections_) {
    open += connections.size() - countedConnections_;
  } else {
    open -= std::min(open, countedConnections_ - connections.size());
  }
  return ConnectionCapNow(limit, open, connections.size());
}

void LiveConnection::ExpireAt(Clock::time_point when) {
  deadline = when;
  // watchdogAt is max while unarmed, so the first finite deadline arms the timer. Armed for 5 s
  // and moved to 60 s, it wakes at 5 s and onWatchdog re-arms it.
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
  // ExpireNever leaves the timer running, so it lapses here; the next ExpireAt arms it again.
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
  countDescriptors(/*force=*/false);
  std::lock_guard lock(mu);
  Admission admission;
  if (stopping.load()) return admission;
  admission.cap = capLocked();
  if (connections.size() >= shedFrom(admission.cap)) {
    LiveConnection::Clock::rep oldest = 0;
    for (const auto& candidate : connections) {
      if (!candidate->idle.load() || candidate->shedding.load()) continue;
      const auto since = candidate->idleSince.load(std::memory_order_relaxed);
      if (!admission.shed || since < oldest) {
        admission.shed = candidate;
        oldest = since;
      }
    }
    // Marked under mu, so the next newcomer picks a different connection.
    if (admission.shed) admission.shed->shedding.store(true);
  }
  // The connection picked above still counts until RemoveConnection runs, so a newcomer at the cap
  // is refused even when one is being shed for it.
  if (connections.size() >= admission.cap) {
    admission.outcome = Admission::kRefused;
    return admission;
  }
  // Counted here directly: AddTask would lock mu a second time.
  ++tasks;
  connections.insert(conn);
  admission.outcome = Admission::kAdded;
  if (options.observer) options.observer->ConnectionOpened();
  return admission;
}

std::vector<std::shared_ptr<LiveConnection>> ServerState::OverCap() {
  std::vector<std::shared_ptr<LiveConnection>> idle;
  countDescriptors(/*force=*/true);
  std::lock_guard lock(mu);
  if (stopping.load()) return idle;
  const std::size_t cap = capLocked();
  if (connections.size() <= cap) return idle;
  for (const auto& conn : connections) {
    if (conn->idle.load() && !conn->shedding.load()) idle.push_back(conn);
  }
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    return a->idleSince.load(std::memory_order_relaxed) <
           b->idleSince.load(std::memory_order_relaxed);
  });
  // With 110 connections, a cap of 100 and 30 idle, the ten longest idle remain.
  idle.resize(std::min(idle.size(), connections.size() - cap));
  for (const auto& conn : idle) conn->shedding.store(true);
  return idle;
}

void ServerState::RemoveConnection(const std::shared_ptr<LiveConnection>& conn) {
  if (options.observer) options.observer->ConnectionClosed();
  std::lock_guard lock(mu);
  connections.erase(conn);
  --tasks;
  changed.notify_all();
}

}  // namespace zeve::net::detail
