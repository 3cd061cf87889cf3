// The persisted identity of the node (instance id and edge-token pair) in a small JSON file, so a
// restarted node skips registration and keeps answering the backend.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::config {

struct InstanceState {
  std::string Id;            // "id"
  std::string ApiToken;      // "api_token"
  std::string PrevApiToken;  // "prev_api_token", left out when empty
  Time RegisteredAt;         // "registered_at", the time of the last save
};

// Merges the file at cfg.Instance.StatePath into cfg: a non-empty id replaces Instance.Id, non-
// empty tokens replace the edge tokens. A file that cannot be read is no error (the node has not
// registered yet); a file that does not parse is "failed to parse instance state: ...".
Status LoadInstanceState(Config& cfg);

// Parses the state file's text (keys matched without regard to letter case).
Result<InstanceState> ParseInstanceState(std::string_view text);

// The file's exact text: indented JSON with two blanks, no line break after the closing brace.
Result<std::string> EncodeInstanceState(const InstanceState& state);

// Writes the state file at cfg.Instance.StatePath (0600, directory 0700), replacing the old one
// atomically. Does not change cfg.
Status SaveInstanceState(const Config& cfg, std::string_view id, std::string_view apiToken,
                         std::string_view prevApiToken, const Time& registeredAt);

}  // namespace zeve::config
