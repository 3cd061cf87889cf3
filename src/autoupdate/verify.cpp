#include "autoupdate/verify.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "autoupdate/file_ops.hpp"
#include "autoupdate/openssl_error.hpp"
#include "crypto/sha256.hpp"

namespace zeve::autoupdate {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr size_t kEd25519SignatureSize = 64;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> sha256FileHex(const std::string& path) {
  auto content = readWholeFile(path);
  if (!content) return Fail(content.error());
  std::string hex;
  if (!crypto::AppendSha256Hex(hex, *content)) return Fail(takeOpenSslError("sha256 failed"));
  return hex;
}

Status verifyFileChecksum(const std::string& path, std::string_view expected) {
  auto actual = sha256FileHex(path);
  if (!actual) return Fail(actual.error());
  if (*actual != expected) {
    return Fail("checksum mismatch: expected " + std::string(expected) + ", got " + *actual);
  }
  return {};
}

Result<std::vector<uint8_t>> decodeHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Fail(std::string("invalid byte in hex text: '") + bad + "'", std::string(errc::kInvalid));
    }
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (text.size() % 2 != 0) {
    if (hexValue(text.back()) < 0) {
      return Fail(std::string("invalid byte in hex text: '") + text.back() + "'",
                  std::string(errc::kInvalid));
    }
    return Fail("odd length hex text", std::string(errc::kInvalid));
  }
  return bytes;
}

Status verifyFileSignature(const std::string& path, std::string_view signatureHex,
                           const PublicKey& key) {
  auto content = readWholeFile(path);
  if (!content) return Fail(content.error());
  auto signature = decodeHex(signatureHex);
  if (!signature) return Fail(signature.error());
  if (signature->size() != kEd25519SignatureSize) return Fail("signature verification failed");

  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return Fail(takeOpenSslError("cannot set up signature verification"));
  // Ed25519 is used in its pure form: no digest is named, the whole message goes in one call.
  bool verified =
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                       reinterpret_cast<const unsigned char*>(content->data()), content->size()) == 1;
  ERR_clear_error();
  if (!verified) return Fail("signature verification failed");
  return {};
}

}  // namespace zeve::autoupdate
