// The development backend's HTTP routes: the backend calls a node makes (registration,
// heartbeat, update check, bridge key validation, forwarded bridge calls) and two controls for
// development (/dev/rotate, /dev/instances). Each call is logged as one console line.
#pragma once

#include <chrono>

#include "backend_state.hpp"
#include "bridge_keys.hpp"
#include "net/router.hpp"

namespace zeve::devbackend {

struct RouteOptions {
  // Heartbeat replies are held back this long: a slow backend, for demos and stop tests.
  std::chrono::milliseconds heartbeatDelay{0};
  // Key validation replies likewise: a slow backend under a flood of validations.
  std::chrono::milliseconds validateDelay{0};
};

// state and keys must outlive the router.
net::Router NewBackendRouter(BackendState& state, const BridgeKeys& keys,
                             RouteOptions options = {});

}  // namespace zeve::devbackend
