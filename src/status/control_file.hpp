// The control file of a running node: where its metrics listener is and the secret of this start
// that the operator's commands (zeve -backup) show it. Written 0600 beside the instance state
// (a 0700 directory), so only the node's user can read it; removed at the stop.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "util/error.hpp"

namespace zeve::status {

struct ControlFile {
  std::string listen;  // the metrics listener as "host:port" ("[::1]:9180" for IPv6)
  int64_t pid = 0;     // the node's process
  std::string secret;  // 64 lower-case hex digits, new at every start
};

// "<directory of instance.state_path>/control.json".
std::string ControlFilePath(const config::Config& cfg);

// 32 random bytes as lower-case hex.
Result<std::string> NewControlSecret();

Status WriteControlFile(const std::string& path, const ControlFile& file);
// A missing file carries errc::kNotFound.
Result<ControlFile> ReadControlFile(const std::string& path);

}  // namespace zeve::status
