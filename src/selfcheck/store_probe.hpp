// Looks at the store directory without changing it: absent, held by a running node, or opened
// read-only to see that it is readable.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

// The process holding the store's lock (a running node), if any. RocksDB locks its LOCK file
// with a POSIX record lock, which another process can see without taking it.
std::optional<pid_t> StoreLockHolder(const std::string& path);

// "store": absent (a warning: the first start creates it), held by a running node, opens
// read-only (with its size on disk), or fails to open.
Finding ProbeStore(const std::string& path);

}  // namespace zeve::selfcheck
