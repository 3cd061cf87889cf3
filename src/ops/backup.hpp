// zeve -backup DIR: a consistent copy of the node's store with its instance state, key files and
// a manifest. A running node (it holds the store's lock) writes the store's checkpoint itself,
// asked over its metrics listener with the secret of its control file; a stopped store is opened
// and copied here. DIR must be new or empty: a backup is never written over another.
#pragma once

#include <string>

#include "config/config.hpp"

namespace zeve::ops {

// Status lines on standard output, the reason of a failure on standard error. Returns the exit
// status: 0 when the backup is complete, 1 otherwise (whatever it had written is removed again).
int RunBackup(const config::Config& cfg, const std::string& dir);

}  // namespace zeve::ops
