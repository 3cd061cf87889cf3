// Copying one file of the node's identity with exact permission bits, creating its folders
// private (0700): the state file and the private key are never readable by others, not even for
// a moment.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.hpp"

namespace zeve::ops {

Status CopyFileWithMode(const std::string& from, const std::string& to, mode_t mode);

}  // namespace zeve::ops
