// What the development backend remembers: the registered instances with their public keys and
// edge-token pairs, and the bridge API keys it accepts. In memory, optionally mirrored to a small
// JSON file so a restarted backend still knows the nodes registered before.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::devbackend {

struct Instance {
  std::string id;
  std::string publicKey;  // PEM, as sent at registration
  std::string apiToken;
  std::string prevApiToken;
  bool rotatePending = false;  // hand out a new token with the next accepted heartbeat
};

struct HeartbeatOutcome {
  bool known = false;     // the instance id is registered
  bool verified = false;  // the signature verifies with its public key
  std::string newToken;   // set when this heartbeat rotated the token
};

class BackendState {
 public:
  // statePath empty: memory only.
  BackendState(std::string registrationCode, std::string statePath);

  // Reads the state file when there is one; a missing file is an empty state.
  Status Load();

  const std::string& registrationCode() const { return registrationCode_; }

  // A new instance with a fresh id and token.
  Result<Instance> Register(std::string_view publicKeyPem);

  // Verifies the signature (hex text) over the body with the instance's key; on success rotates
  // the token when asked by the node or by a pending request.
  HeartbeatOutcome Heartbeat(std::string_view instanceId, std::string_view body,
                             std::string_view signatureHex, bool rotateRequested);

  // Marks every instance (or the one named) for rotation at its next heartbeat. Gives how many.
  int RequestRotation(std::string_view instanceId);

  // Every instance as JSON: [{"id","apiToken","prevApiToken","rotatePending"}...].
  std::string InstancesJSON();

 private:
  Status saveLocked();

  const std::string registrationCode_;
  const std::string statePath_;
  std::mutex mu_;
  std::map<std::string, Instance, std::less<>> instances_;
};

// Random bytes as lower-case hexadecimal (2 characters per byte).
std::string RandomHex(size_t bytes);
// Hexadecimal text (either case) to bytes; nullopt when malformed.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace zeve::devbackend
