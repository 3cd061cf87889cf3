/*
 * Takes PEM text down to the raw key in steps: decode the PEM block, parse its DER bytes into an
 * OpenSSL key, check the algorithm, copy out the raw bytes. The three deleters free what OpenSSL
 * allocates on every return path, and failure paths empty the error queue so nothing is left for
 * later calls on this thread.
 */
#include "autoupdate/public_key.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "autoupdate/openssl_error.hpp"

namespace zeve::autoupdate {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

}  // namespace

Result<PublicKey> parsePublicKey(std::string_view pemText) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
  if (!bio) return Fail(takeOpenSslError("out of memory"));

  // PEM_read_bio takes the first block of any label, which is what we want: the label is not
  // what makes the key trustworthy, its contents are checked below.
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long length = 0;
  // On success the three buffers belong to the caller, so they go straight into owners, even the
  // unused name and header.
  int ok = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
  std::unique_ptr<char, OpenSslFree> name(rawName);
  std::unique_ptr<char, OpenSslFree> header(rawHeader);
  std::unique_ptr<unsigned char, OpenSslFree> data(rawData);
  if (ok != 1) {
    ERR_clear_error();
    return Fail("invalid PEM public key");
  }

  // d2i_PUBKEY advances the pointer it is given, so it gets a copy and data keeps the start
  // address it must free.
  const unsigned char* cursor = data.get();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, length));
  if (!key) return Fail(takeOpenSslError("malformed public key"));

  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return Fail("not an Ed25519 public key");

  PublicKey raw{};
  // Goes in as the buffer's capacity and comes back as the bytes written; anything other than 32
  // is refused.
  size_t rawLength = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawLength) != 1 || rawLength != raw.size()) {
    ERR_clear_error();
    return Fail("not an Ed25519 public key");
  }
  return raw;
}

}  // namespace zeve::autoupdate
