/*
 * Checks a file on disk against an expected SHA-256 digest or an Ed25519 signature, both supplied
 * as hex text. Each check reads the whole file into memory itself, so the two are independent and
 * can run in either order. They treat hex differently: the checksum is compared as text, while the
 * signature is decoded to bytes first.
 */
#include "autoupdate/verify.hpp"

#include "autoupdate/file_ops.hpp"
#include "crypto/openssl_error.hpp"
#include "crypto/sha256.hpp"
#include "util/files.hpp"

namespace zeve::autoupdate {
namespace {

// Returns 0 to 15, or -1 for a character that is not a hex digit; 'b' gives 'b' - 'a' + 10 = 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> sha256FileHex(const std::string& path) {
  auto content = files::ReadFile(path);
  if (!content) return Fail(content.error());
  std::string hex;
  if (!crypto::AppendSha256Hex(hex, *content))
    return Fail(crypto::TakeOpenSslError("sha256 failed"));
  return hex;
}

Status verifyFileChecksum(const std::string& path, std::string_view expected) {
  auto actual = sha256FileHex(path);
  if (!actual) return Fail(actual.error());
  // An exact text comparison, so letter case counts: the same digest written in the other case is
  // a mismatch.
  if (*actual != expected) {
    return Fail("checksum mismatch: expected " + std::string(expected) + ", got " + *actual);
  }
  return {};
}

Result<std::vector<uint8_t>> decodeHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // Written as i + 1 < size because size - 1 would wrap around for empty text. Empty input skips
  // the loop and gives an empty vector.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Fail(std::string("invalid byte in hex text: '") + bad + "'", errc::kInvalid);
    }
    // For "4f", hi is 4 and lo is 15, so 4 << 4 | 15 gives 79, which is 0x4f.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // The loop leaves the last character of an odd-length text unread. A bad character is reported
  // ahead of the length: "4fg" names 'g', while "4fa" is an odd length error.
  if (text.size() % 2 != 0) {
    if (hexValue(text.back()) < 0) {
      return Fail(std::string("invalid byte in hex text: '") + text.back() + "'", errc::kInvalid);
    }
    return Fail("odd length hex text", errc::kInvalid);
  }
  return bytes;
}

// The signature covers the file's full content, not its checksum.
Status verifyFileSignature(const std::string& path, std::string_view signatureHex,
                           const crypto::Ed25519PublicKey& key) {
  auto content = files::ReadFile(path);
  if (!content) return Fail(content.error());
  auto signature = decodeHex(signatureHex);
  if (!signature) return Fail(signature.error());
  // Only a view of the decoded bytes, so signature has to stay alive until the verification
  // returns.
  const std::string_view signatureBytes(reinterpret_cast<const char*>(signature->data()),
                                        signature->size());
  if (!crypto::VerifyEd25519(key, *content, signatureBytes)) {
    return Fail("signature verification failed");
  }
  return {};
}

}  // namespace zeve::autoupdate
