// The self-check's probes that differ by platform: the descriptor limit, how a listening socket
// is bound, and who holds the store's lock.
#pragma once

#include <optional>
#include <string>

#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

// "descriptor limit": the hard limit, to which the node raises its soft limit at start (Linux);
// Windows has none worth a finding's warning.
Finding ProbeDescriptorLimit();

// Whether a listening socket is bound with SO_REUSEADDR, as the server binds it: on Linux so that
// connections of a stopped node in TIME_WAIT do not block the port; on Windows never, where it
// would let a second program take a port already in use.
bool ReuseAddressWhenBinding();

// The process holding the store's lock (a running node), as a finding names it ("process 1234"),
// or nullopt when nobody holds it. On Linux RocksDB locks its LOCK file with a POSIX record lock,
// which another process can see without taking it; on Windows the file is open without sharing,
// and its holder cannot be named ("another process").
std::optional<std::string> StoreLockHolder(const std::string& path);

}  // namespace zeve::selfcheck
