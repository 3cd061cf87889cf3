// The self-check's look at the machine: the listen address, the descriptor limit and the free
// disk space where the store lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

// Below this hard descriptor limit the node cannot serve a useful number of connections besides
// the store's files.
inline constexpr std::uint64_t kMinDescriptors = 1024;
// Free space below which the store soon stops writing (failure), and below which it is worth a
// warning.
inline constexpr std::uint64_t kMinFreeBytes = 256ull << 20;
inline constexpr std::uint64_t kLowFreeBytes = 1ull << 30;

// "listen address": free (bound and released at once), held by the running node whose store
// lock storeHolder names (when it also answers /health there), or taken by something else.
Finding ProbeListenAddress(const std::string& host, std::int64_t port,
                           const std::optional<std::string>& storeHolder);

// "disk space": free space on the file system that holds path (or its nearest existing parent).
Finding ProbeDiskSpace(const std::string& path);

}  // namespace zeve::selfcheck
