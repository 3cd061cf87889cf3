// Looks at the store directory without changing it: absent, held by a running node, or opened
// read-only to see that it is readable.
#pragma once

#include <string>

#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

// "store": absent (a warning: the first start creates it), held by a running node, opens
// read-only (with its size on disk), or fails to open.
Finding ProbeStore(const std::string& path);

}  // namespace zeve::selfcheck
