// Settings fixed when the executable is built (CMake cache variables), never read from a file.
#pragma once

#include <string_view>

namespace zeve::build {

extern const std::string_view Version;          // ZEVE_VERSION, "1.0.0"
extern const std::string_view BaseUrl;          // ZEVE_BASE_URL, empty by default
extern const std::string_view UpdatePublicKey;  // ZEVE_UPDATE_PUBLIC_KEY, PEM text or empty

}  // namespace zeve::build
