// Text rules shared by the store: Unicode white-space trimming and lower-casing, as the ids and
// filters of the store compare them.
#pragma once

#include <string>
#include <string_view>

namespace zeve::db {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// s with every letter mapped to lower case (simple Unicode mapping); invalid UTF-8 bytes become
// U+FFFD.
std::string ToLower(std::string_view s);
// The form every writer uses for a server id in keys: trimmed and lower-cased.
std::string NormalizeServerID(std::string_view serverId);

}  // namespace zeve::db
