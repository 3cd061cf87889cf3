// The process's open-file limit, and how many of those descriptors the HTTP server may spend on
// connections: the rest stay for the store's files, the log files and outgoing calls.
#pragma once

#include <cstddef>
#include <optional>

namespace zeve::net {

// Raises the soft descriptor limit to the hard one (a no-op where there is none) and returns the
// soft limit in force afterwards; 0 when it cannot be read.
std::size_t RaiseDescriptorLimit();

// The soft descriptor limit in force; 0 when it cannot be read. Read afresh on every call: an
// operator may lower it under a running process (prlimit).
std::size_t DescriptorLimit();

// Descriptors the process holds now; nullopt where they cannot be counted (no /proc).
std::optional<std::size_t> OpenDescriptors();

// Descriptors kept out of the connection cap: a quarter of the limit, at least 128 (RocksDB keeps
// every table file open, plus its WAL and manifest; log files; the clients' connections).
std::size_t DescriptorReserve(std::size_t limit);

// Connections allowed at once under that limit: the limit less the reserve, at least 16.
std::size_t ConnectionCapFor(std::size_t limit);

// Descriptors kept free beyond those in use: what the store (a new write-ahead log, flush and
// compaction outputs) and the HTTP client (new connections) may open next without meeting the
// limit. A sixteenth of the limit, at least 64.
std::size_t DescriptorHeadroom(std::size_t limit);

// Connections allowed now: ConnectionCapFor(limit), and no more than leaves the headroom free
// beside the descriptors that everything but the connections holds (open less connections).
std::size_t ConnectionCapNow(std::size_t limit, std::size_t open, std::size_t connections);

// The store's open table files: half the reserve (at least 64, at most 16384), so a store that
// grows for months keeps within what the connection cap leaves it.
std::size_t StoreOpenFilesFor(std::size_t limit);

}  // namespace zeve::net
