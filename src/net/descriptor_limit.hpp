// The process's open-file limit, and how many of those descriptors the HTTP server may spend on
// connections: the rest stay for the store's files, the log files and outgoing calls.
#pragma once

#include <cstddef>

namespace zeve::net {

// Raises the soft descriptor limit to the hard one (a no-op where there is none) and returns the
// soft limit in force afterwards; 0 when it cannot be read.
std::size_t RaiseDescriptorLimit();

// The soft descriptor limit in force; 0 when it cannot be read.
std::size_t DescriptorLimit();

// Descriptors kept out of the connection cap: a quarter of the limit, at least 128 (RocksDB keeps
// every table file open, plus its WAL and manifest; log files; the clients' connections).
std::size_t DescriptorReserve(std::size_t limit);

// Connections allowed at once under that limit: the limit less the reserve, at least 16.
std::size_t ConnectionCapFor(std::size_t limit);

}  // namespace zeve::net
