// Text rules shared by the whole node: Unicode white-space trimming and lower-casing, and the one
// normal form of a server id that the bridge, the store's keys and the listings all use.
#pragma once

#include <string>
#include <string_view>

namespace zeve::text {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// s with every letter mapped to lower case (simple Unicode mapping); invalid UTF-8 bytes become
// U+FFFD.
std::string ToLower(std::string_view s);
// The form every writer uses for a server id in keys: trimmed and lower-cased.
std::string NormalizeServerID(std::string_view serverId);
// The trimmed value of an environment variable; empty when it is unset.
std::string TrimmedEnv(const char* name);

}  // namespace zeve::text
