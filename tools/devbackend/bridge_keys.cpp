/*
 * Parses the key text into a map from key to server id, which Accepts looks up for each
 * validation.
 */
#include "bridge_keys.hpp"

#include <fstream>
#include <sstream>

namespace zeve::devbackend {

Result<BridgeKeys> BridgeKeys::Load(const std::string& path) {
  if (path.empty()) return BridgeKeys{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read keys file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

BridgeKeys BridgeKeys::Parse(std::string_view text) {
  BridgeKeys out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, server;
    // Words split at whitespace, so indentation is harmless and a third word is ignored. A
    // repeated key keeps its last server id.
    if (!(words >> key) || key.front() == '#') continue;
    if (!(words >> server)) server = "*";
    out.keys_[key] = server;
  }
  return out;
}

bool BridgeKeys::Accepts(std::string_view apiKey, std::string_view serverId) const {
  auto it = keys_.find(apiKey);
  // An empty server id is refused even for a "*" key.
  if (it == keys_.end() || serverId.empty()) return false;
  return it->second == "*" || it->second == serverId;
}

}  // namespace zeve::devbackend
