// File-system steps of the key files: directories with all missing parents, reading a file into
// wiped memory, writing a file with the bits it gets when created.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "crypto/secret_bytes.hpp"
#include "util/error.hpp"

namespace zeve::crypto {

// Creates dir and every missing ancestor with the given bits; existing directories are left as
// they are. An empty dir means the working directory.
Status MakeDirs(std::string_view dir, mode_t mode);

// The whole content of a file, in a buffer that is wiped when dropped.
Result<SecretBytes> ReadSecretFile(std::string_view path);

// Creates the file with the given bits, or truncates an existing one (its bits stay), writes data
// and flushes it to the disk.
Status WriteFileSynced(std::string_view path, std::string_view data, mode_t mode);

// The directory part of a path ("" for a bare file name).
std::string_view DirOf(std::string_view path);

}  // namespace zeve::crypto
