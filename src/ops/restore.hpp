// zeve -restore DIR: puts a backup's store, instance state and key files in place in a working
// directory that has no store yet, after every file matched the manifest's checksum. The node then
// starts as the same instance with the same records.
#pragma once

#include <string>

#include "config/config.hpp"

namespace zeve::ops {

// Refuses (exit status 1, nothing changed) when a node runs on the store's path, when a store is
// already there, when a state or key file there differs from the backup's, or when a file of the
// backup is missing, extra or does not match its checksum. 0 once everything is in place.
int RunRestore(const config::Config& cfg, const std::string& dir);

}  // namespace zeve::ops
