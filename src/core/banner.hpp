// The start-up banner: a 40-column box with the product name, the version and the status.
#pragma once

#include <string>
#include <string_view>

namespace zeve::core {

// The six lines, each ending in a line feed (the last one is empty). A version longer than 28
// columns widens its own line only.
std::string Banner(std::string_view version);

}  // namespace zeve::core
