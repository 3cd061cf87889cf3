/*
 * Hashes bytes held in memory with one OpenSSL call and writes the digest as lower-case hex or
 * padded base64.
 */
#include "crypto/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace zeve::crypto {
namespace {

// Fetched once: OpenSSL's implicit fetch on every call costs more than hashing a short text.
const EVP_MD* sha256() {
  static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  // A failed fetch is kept as null and not tried again; later calls then use EVP_sha256().
  return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Status AppendSha256Hex(std::string& out, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256(), nullptr) != 1) {
    return Fail("failed to compute SHA-256");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return {};
}

std::string Sha256Hex(std::string_view bytes) {
  std::string hex;
  if (!AppendSha256Hex(hex, bytes)) {
    // The caller sees just an empty string, so OpenSSL's queued errors are dropped here lest later
    // code on this thread pick them up.
    ERR_clear_error();
    return {};
  }
  return hex;
}

Result<std::string> Sha256Base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256(), nullptr) != 1) {
    return Fail("failed to compute SHA-256");
  }
  // The 32 digest bytes give 4 * (34 / 3) = 44 characters. EVP_EncodeBlock also writes a NUL after
  // them, which lands on the string's own terminator.
  std::string out(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                      static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace zeve::crypto
