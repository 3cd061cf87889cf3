// Checks a downloaded release before it may replace the running executable: its SHA-256 checksum
// and its Ed25519 signature made with the release-signing key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519.hpp"
#include "util/error.hpp"

namespace zeve::autoupdate {

// SHA-256 of the file's whole content as 64 lower-case hexadecimal characters.
Result<std::string> sha256FileHex(const std::string& path);

// Compares the file's digest with expected byte for byte (an upper-case expected text does not
// match). Error: "checksum mismatch: expected <expected>, got <computed>", or the read failure.
Status verifyFileChecksum(const std::string& path, std::string_view expected);

// Hex text (either letter case) to bytes; odd length or a non-hex character is an error.
Result<std::vector<uint8_t>> decodeHex(std::string_view text);

// Verifies signatureHex as a pure Ed25519 signature of exactly the file's bytes. Error:
// "signature verification failed", the hex decoder's error, or the read failure.
Status verifyFileSignature(const std::string& path, std::string_view signatureHex,
                           const crypto::Ed25519PublicKey& key);

}  // namespace zeve::autoupdate
