// Text normalisation shared by the bridge: white-space trimming (every Unicode white-space
// character at either end) and lower-casing of ASCII letters.
#pragma once

#include <string>
#include <string_view>

namespace zeve::api {

std::string_view TrimSpace(std::string_view text);
std::string ToLowerAscii(std::string_view text);
// The trimmed value of an environment variable; empty when it is unset.
std::string TrimmedEnv(const char* name);

}  // namespace zeve::api
