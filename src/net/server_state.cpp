#include "net/server_state.hpp"

namespace zeve::net::detail {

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
