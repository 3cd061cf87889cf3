// The bridge API keys the development backend accepts, from a small text file: one key per line,
// optionally followed by the server id it belongs to ("*" or nothing: any server). Blank lines
// and lines starting with "#" are skipped.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::devbackend {

class BridgeKeys {
 public:
  // Empty path: no keys, every key is refused.
  static Result<BridgeKeys> Load(const std::string& path);
  static BridgeKeys Parse(std::string_view text);

  bool Accepts(std::string_view apiKey, std::string_view serverId) const;
  size_t size() const { return keys_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> keys_;  // key -> server id, "*" for any
};

}  // namespace zeve::devbackend
