// The heartbeat's two bodies: the payload the backend verifies byte for byte against the
// signature, and the part of the reply the node uses (a replacement edge token).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeve::workers {

struct HeartbeatMetrics {
  int64_t uptimeSeconds = 0;
  int64_t zevePort = 0;
  std::string zeveUrl;           // sent only when it holds a character other than white space
  bool rotateZeveToken = false;  // sent (as true) only when set
};

// Compact JSON with the members of each object in ascending byte order of their keys:
// {"instanceId":..,"metrics":{"cpuPercent":0,"memoryMb":0,["rotateZeveToken":true,]
// "storageCapacityMb":0,"uptimeSeconds":..,"zevePort":..[,"zeveUrl":..]},"timestamp":..}
std::string EncodeHeartbeatPayload(std::string_view instanceId, int64_t timestamp,
                                   const HeartbeatMetrics& metrics);

// The token a 200 reply hands over, trimmed; empty when the reply carries none or is not the
// expected JSON (then nothing changes).
std::string TokenFromHeartbeatReply(std::string_view body);

}  // namespace zeve::workers
