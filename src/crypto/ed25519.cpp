/*
 * Reads an Ed25519 public key out of PEM text and checks signatures with it through OpenSSL. The
 * check that takes PEM text parses the key first and passes the raw bytes to the other overload,
 * so an unusable key comes back as an error while a signature that does not match comes back as
 * false.
 */
#include "crypto/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "crypto/openssl_error.hpp"
#include "crypto/pem.hpp"

namespace zeve::crypto {
namespace {

constexpr size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const unsigned char* bytesOf(std::string_view s) {
  // An empty view may carry a null pointer, so a valid address goes with the zero length instead.
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<Ed25519PublicKey> ParseEd25519PublicKey(std::string_view pemText) {
  // The label is not what makes the key trustworthy; its contents are checked below.
  auto block = DecodeFirstPEM(pemText);
  if (!block) return Fail("invalid PEM public key");

  // The oldest queued error is the one reported, so entries left by earlier calls on this thread
  // would be taken for the reason of this failure.
  ERR_clear_error();
  // d2i_PUBKEY advances the pointer it is given, hence a copy.
  const unsigned char* cursor = block->bytes.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      block->bytes.size() == 0
          ? nullptr
          : d2i_PUBKEY(nullptr, &cursor, static_cast<long>(block->bytes.size())));
  if (!key) return Fail(TakeOpenSslError("malformed public key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return Fail("not an Ed25519 public key");

  Ed25519PublicKey raw{};
  size_t rawLength = raw.size();
  // rawLength goes in as the room in raw and comes back as the number of bytes written.
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawLength) != 1 ||
      rawLength != raw.size()) {
    ERR_clear_error();
    return Fail("not an Ed25519 public key");
  }
  return raw;
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature) {
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Pure Ed25519: no digest is named, the whole message goes in one call.
  bool verified = pkey && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytesOf(signature), signature.size(),
                                   bytesOf(message), message.size()) == 1;
  // A refused signature can leave entries in the queue, which later OpenSSL code on this thread
  // could report as its own.
  ERR_clear_error();
  return verified;
}

Result<bool> VerifyEd25519(std::string_view publicKeyPem, std::string_view message,
                           std::string_view signature) {
  auto key = ParseEd25519PublicKey(publicKeyPem);
  if (!key) return Fail("failed to parse public key", key.error());
  return VerifyEd25519(*key, message, signature);
}

}  // namespace zeve::crypto
