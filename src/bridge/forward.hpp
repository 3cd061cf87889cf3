// Passing accepted bridge heartbeats and deltas on to the central backend: the URL under
// "/v1/bridge/", the body written back from the decoded request (absent and null members left
// out), and the fire-and-forget call marked with X-Zeve-Forwarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/bodies.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

namespace zeve::bridge {

inline constexpr std::string_view kForwardedHeader = "X-Zeve-Forwarded";
inline constexpr std::string_view kHeartbeatSubPath = "heartbeat";
inline constexpr std::string_view kPlayersDeltaSubPath = "players/delta";

// The forwarding URL: the base URL (Backend.URL trimmed, trailing "/" removed) with its path
// trimmed of trailing "/", then "/v1/bridge/" and subPath without leading "/"; the base query
// stays. Fails for an empty or unparsable base URL and for anything but http(s) with a host.
Result<std::string> BridgeForwardUrl(std::string_view backendUrl, std::string_view subPath);

// Compact JSON in record order; optional members left out when absent or null. The server id is
// written as the record holds it (the handlers normalise it first).
std::string EncodeForwardedHeartbeat(const bridgeHeartbeatInput& in);
// `joined` and `left` left out when empty; each player has externalId, then its present facts.
std::string EncodeForwardedDelta(const BridgePlayersDeltaInput& in);

// The POST with Content-Type, X-API-Key (apiKey, trimmed) and X-Zeve-Forwarded "1".
Result<net::ClientRequest> BuildBridgeForwardRequest(std::string_view backendUrl,
                                                     std::string_view subPath,
                                                     std::string_view apiKey, std::string body);

// Caps the forwarding calls in flight. Each is a transfer on the process-wide client loop; a
// backend that answers slowly or not at all would otherwise let them pile up without bound (up to
// six seconds of every heartbeat and delta), and that loop also carries the key validations every
// bridge route waits for. A call past the cap is not sent, like one that timed out.
class ForwardGate {
 public:
  static constexpr int kDefaultLimit = 1024;
  explicit ForwardGate(int limit = kDefaultLimit) : limit_(limit) {}
  ForwardGate(const ForwardGate&) = delete;
  ForwardGate& operator=(const ForwardGate&) = delete;

  // Takes a place; false when all are taken.
  bool TryEnter();
  void Leave();
  int InFlight() const { return inFlight_.load(); }
  // Calls not sent because the gate was full.
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  const int limit_;
  std::atomic<int> inFlight_{0};
  std::atomic<uint64_t> dropped_{0};
};

// The gate the bridge handlers forward through.
ForwardGate& BridgeForwardGate();

// Starts the forwarding call on client and returns at once; false when it was not started (no
// usable URL, or the gate is full). Whatever happens to a started call is not looked at: no
// retry, no record, no report.
bool ForwardBridge(const net::HttpClient& client, std::string_view backendUrl,
                   std::string_view subPath, std::string_view apiKey, std::string body,
                   ForwardGate& gate = BridgeForwardGate());

}  // namespace zeve::bridge
