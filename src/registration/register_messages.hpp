// The registration call's two bodies: the request as the backend expects it byte for byte, and
// the parts of the reply the node keeps.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"

namespace zeve::registration {

// "<os>-<arch>" of this build: "linux-amd64", "windows-amd64", ...
std::string PlatformName();

// Compact JSON: registrationCode, publicKey, then instanceName, version, platform, zeveUrl and
// zevePort, each left out when empty or zero. storageCapacityMb is never sent.
std::string EncodeRegisterRequest(const config::InstanceConfig& instance,
                                  std::string_view publicKeyPem);

struct RegisterResponse {
  std::string InstanceId;  // instance.id
  std::string ApiToken;    // apiToken
};

// One JSON value; other members ignored, names matched exactly or else case-insensitively, a
// member of the wrong type is an error.
Result<RegisterResponse> DecodeRegisterResponse(std::string_view body);

}  // namespace zeve::registration
