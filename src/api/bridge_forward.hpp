// Passing accepted bridge heartbeats and deltas on to the central backend: the URL under
// "/v1/bridge/", the body written back from the decoded request (absent and null members left
// out), and the fire-and-forget call marked with X-Zeve-Forwarded.
#pragma once

#include <string>
#include <string_view>

#include "api/bridge_bodies.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

namespace zeve::api {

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
std::string EncodeForwardedDelta(const bridgePlayersDeltaInput& in);

// The POST with Content-Type, X-API-Key (apiKey, trimmed) and X-Zeve-Forwarded "1".
Result<net::ClientRequest> BuildBridgeForwardRequest(std::string_view backendUrl,
                                                     std::string_view subPath,
                                                     std::string_view apiKey, std::string body);

// Starts the forwarding call on client and returns at once. Whatever happens to it is not
// looked at: no retry, no record, no report.
void ForwardBridge(const net::HttpClient& client, std::string_view backendUrl,
                   std::string_view subPath, std::string_view apiKey, std::string body);

}  // namespace zeve::api
