// Reading a key file into memory that is wiped when dropped (writes go through util/files).
#pragma once

#include <string_view>

#include "crypto/secret_bytes.hpp"
#include "util/error.hpp"

namespace zeve::crypto {

// The whole content of a file, in a buffer that is wiped when dropped.
Result<SecretBytes> ReadSecretFile(std::string_view path);

}  // namespace zeve::crypto
