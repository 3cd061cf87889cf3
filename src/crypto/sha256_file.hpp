// SHA-256 of a whole file, read in blocks: checksums of backups, whatever a file's size.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.hpp"

namespace zeve::crypto {

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
};

// The file's digest and size; a read error names the path.
Result<FileDigest> Sha256File(const std::string& path);

}  // namespace zeve::crypto
