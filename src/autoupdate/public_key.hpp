// The release-signing public key: only executables signed with its private half are installed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace zeve::autoupdate {

// Raw Ed25519 public key (RFC 8032), 32 bytes.
using PublicKey = std::array<uint8_t, 32>;

// Reads the first PEM block of pemText (whatever its label) as a PKIX SubjectPublicKeyInfo that
// must hold an Ed25519 key. Errors: "invalid PEM public key" (no block), the DER parser's own
// message, "not an Ed25519 public key".
Result<PublicKey> parsePublicKey(std::string_view pemText);

}  // namespace zeve::autoupdate
