#include "net/server_state.hpp"

namespace zeve::net::detail {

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

bool ServerState::AddConnection(const std::shared_ptr<LiveConnection>& conn) {
  std::lock_guard lock(mu);
  if (stopping.load()) return false;
  ++tasks;
  connections.insert(conn);
  return true;
}

void ServerState::RemoveConnection(const std::shared_ptr<LiveConnection>& conn) {
  std::lock_guard lock(mu);
  connections.erase(conn);
  --tasks;
  changed.notify_all();
}

}  // namespace zeve::net::detail
