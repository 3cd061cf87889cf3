// First-start registration: presents the one-time registration code and the instance's public
// key to the backend and keeps the instance id and edge token it gets back, in the running
// configuration and in the instance state file, so later starts skip the call.
#pragma once

#include <chrono>

#include "config/config.hpp"
#include "crypto/key_pair.hpp"
#include "util/error.hpp"

namespace zeve::registration {

// Whole exchange, reply body included.
inline constexpr std::chrono::seconds kRegisterTimeout{15};
// Sent as `version`: the protocol version the backend knows, not the build's Version.
inline constexpr std::string_view kRegisterVersion = "1.0.0";

struct RegistrarOptions {
  std::chrono::milliseconds timeout = kRegisterTimeout;  // tests shorten it
};

// Does nothing when the configuration holds both an instance id and an edge token. Otherwise
// registers, sets Instance.Id and the edge token (previous token untouched) and saves the
// instance state. Runs before any other task reads the configuration.
Status EnsureRegistered(config::Config& cfg, const crypto::KeyPair& keys,
                        const RegistrarOptions& options = {});

}  // namespace zeve::registration
