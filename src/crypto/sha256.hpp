// SHA-256 for the hot paths: the digest of a short text as lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::crypto {

// The lower-case hex SHA-256 of `bytes` appended to `out`; an error when OpenSSL fails.
Status AppendSha256Hex(std::string& out, std::string_view bytes);
// The same as a text of its own: 64 lower-case hexadecimal characters; empty when OpenSSL fails.
std::string Sha256Hex(std::string_view bytes);

// The standard base64 (with padding) of the SHA-256 of `bytes`: the form a Content-Security-Policy
// hash source takes.
Result<std::string> Sha256Base64(std::string_view bytes);

}  // namespace zeve::crypto
