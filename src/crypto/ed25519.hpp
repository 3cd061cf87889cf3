// Ed25519 public keys read from PEM text, and pure Ed25519 signature checks (RFC 8032): the one
// verification path of the node, used by the updater for releases and by the development backend
// for heartbeats. No shared state: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace zeve::crypto {

// Raw Ed25519 public key, 32 bytes.
using Ed25519PublicKey = std::array<uint8_t, 32>;

// Reads the first PEM block of pemText (its type label is not examined) as a PKIX
// SubjectPublicKeyInfo that must hold an Ed25519 key. Errors: "invalid PEM public key" (no
// block), the DER parser's own message, "not an Ed25519 public key".
Result<Ed25519PublicKey> ParseEd25519PublicKey(std::string_view pemText);

// True when signature is a valid pure Ed25519 signature of exactly message; a signature that is
// not 64 bytes long is false.
bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature);

// The same with the key given as PEM text; an unreadable or non-Ed25519 key is an error.
Result<bool> VerifyEd25519(std::string_view publicKeyPem, std::string_view message,
                           std::string_view signature);

}  // namespace zeve::crypto
