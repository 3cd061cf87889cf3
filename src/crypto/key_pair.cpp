/*
 * Creates, loads, saves and uses an Ed25519 key pair that is held as raw bytes, with OpenSSL key
 * objects built only for the length of a call. Loading and generating both go through takeSeedOf,
 * which fills the pair and marks it loaded; signing and publishing the public key give nothing
 * before that. A generated pair is written to its files at once. OpenSSL errors wait in a queue
 * kept for each thread, so the public operations that report a reason empty it before they start.
 */
#include "crypto/key_pair.hpp"

#include "config/config.hpp"

#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "crypto/key_files.hpp"
#include "crypto/openssl_error.hpp"
#include "crypto/pem.hpp"
#include "crypto/secret_bytes.hpp"
#include "util/files.hpp"

namespace zeve::crypto {
namespace {

constexpr size_t kSeedSize = 32;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kPrivateKeyType = "PRIVATE KEY";
constexpr std::string_view kPublicKeyType = "PUBLIC KEY";

struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;
using EncoderPtr = std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree>;

// Wipes a text that held key material when the scope ends.
struct WipeOnExit {
  // A reference, not a copy: the string must outlive this object.
  std::string& text;
  ~WipeOnExit() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The reason of the oldest queued OpenSSL error (the root cause); the queue is emptied.
Error opensslError() { return Error(TakeOpenSslError("unknown error")); }

const unsigned char* bytesOf(std::string_view s) {
  // An empty message may come with a null pointer; OpenSSL gets a valid address and a length of
  // zero.
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

// Needs 32 readable bytes at seed and gives null on failure. OpenSSL works out the public half
// from the seed.
PKeyPtr ed25519FromSeed(const uint8_t* seed) {
  return PKeyPtr(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, seed, kSeedSize));
}

PKeyPtr ed25519FromPublic(const uint8_t* pub) {
  return PKeyPtr(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, pub, kPublicKeySize));
}

// PKCS#8 PrivateKeyInfo DER of the key (for Ed25519: version 0, the seed, no public key).
Result<SecretBytes> marshalPKCS8(EVP_PKEY* pkey) {
  EncoderPtr ctx(
      OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
  // A context can be created even when no encoder suits the key, so the number of encoders is
  // checked too.
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0) return Fail(opensslError());
  unsigned char* der = nullptr;
  size_t len = 0;
  if (OSSL_ENCODER_to_data(ctx.get(), &der, &len) != 1) return Fail(opensslError());
  SecretBytes out(len);
  std::memcpy(out.data(), der, len);
  out.setSize(len);
  // OpenSSL's own copy of the DER holds the seed as well, so it is wiped before it is freed.
  OPENSSL_clear_free(der, len);
  return out;
}

// PKIX SubjectPublicKeyInfo DER of the key.
Result<std::string> marshalPKIX(EVP_PKEY* pkey) {
  // With a null pointer here i2d_PUBKEY allocates the output itself, and the memory has to be
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(pkey, &der);
  if (len <= 0) return Fail(opensslError());
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

Result<std::string> publicKeyPEM(const uint8_t* pub) {
  PKeyPtr pkey = ed25519FromPublic(pub);
  if (!pkey) return Fail(opensslError());
  auto der = marshalPKIX(pkey.get());
  if (!der) return Fail(der.error());
  return EncodePEM(kPublicKeyType, *der);
}

}  // namespace

KeyPair::~KeyPair() { wipe(); }

KeyPair::KeyPair(KeyPair&& other) noexcept
    : privateKey_(other.privateKey_), publicKey_(other.publicKey_), loaded_(other.loaded_) {
  // Moving a std::array of bytes copies them, so without this the source would keep a second copy
  // of the private key.
  other.wipe();
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  // Assigning a pair to itself must not reach the wipe, which would destroy the only copy of the
  // key.
  if (this != &other) {
    privateKey_ = other.privateKey_;
    publicKey_ = other.publicKey_;
    loaded_ = other.loaded_;
    other.wipe();
  }
  return *this;
}

void KeyPair::wipe() {
  // OPENSSL_cleanse rather than memset, because a plain write to memory that is about to die may
  // be optimized away.
  OPENSSL_cleanse(privateKey_.data(), privateKey_.size());
  OPENSSL_cleanse(publicKey_.data(), publicKey_.size());
  loaded_ = false;
}

// Writes to the members only once both halves are known, so a failure leaves the previous pair and
// loaded_ as they were.
bool KeyPair::takeSeedOf(EVP_PKEY* pkey) {
  uint8_t seed[kSeedSize];
  size_t seedLen = sizeof seed;
  bool ok = EVP_PKEY_get_raw_private_key(pkey, seed, &seedLen) == 1 && seedLen == kSeedSize;
  // The public half is always derived from the seed, never taken from a stored copy.
  PKeyPtr fromSeed = ok ? ed25519FromSeed(seed) : nullptr;
  uint8_t pub[kPublicKeySize];
  size_t pubLen = sizeof pub;
  // A failed read of the seed leaves fromSeed null, which ends this test before pub is used.
  ok = fromSeed && EVP_PKEY_get_raw_public_key(fromSeed.get(), pub, &pubLen) == 1 &&
       pubLen == kPublicKeySize;
  if (ok) {
    std::memcpy(privateKey_.data(), seed, kSeedSize);
    std::memcpy(privateKey_.data() + kSeedSize, pub, kPublicKeySize);
    std::memcpy(publicKey_.data(), pub, kPublicKeySize);
    loaded_ = true;
  }
  // Reached on success and on failure, since the stack copy may hold the seed in both cases.
  OPENSSL_cleanse(seed, sizeof seed);
  return ok;
}

Status KeyPair::loadOrGenerateKeys(std::string_view privateKeyPath, std::string_view publicKeyPath,
                                   bool autoGenKeys) {
  // Any failure to examine the file counts as a missing key, as at every start.
  struct stat st {};
  // A file that exists but cannot be loaded ends in an error, not in a new pair: generation would
  // overwrite the key already there.
  if (::stat(std::string(privateKeyPath).c_str(), &st) == 0) {
    return loadKeys(privateKeyPath, publicKeyPath);
  }
  if (autoGenKeys) return generateKeys(privateKeyPath, publicKeyPath);
  return Fail("keys not found and auto-generation is disabled");
}

Status KeyPair::loadOrGenerateKeys(const config::Config& cfg) {
  return loadOrGenerateKeys(cfg.Security.PrivateKeyPath, cfg.Security.PublicKeyPath,
                            cfg.Security.AutoGenKeys);
}

Status KeyPair::loadKeys(std::string_view privateKeyPath, std::string_view /*publicKeyPath*/) {
  // The public key file is never read: the pair is derived from the private key alone.
  auto file = ReadSecretFile(privateKeyPath);
  if (!file) return Fail("failed to read private key", file.error());
  // The decoder works on a view into the file's buffer, so file has to stay alive until the block
  // is decoded.
  auto block = DecodeFirstPEM(file->view());
  if (!block) return Fail("failed to decode private key PEM");

  ERR_clear_error();
  const SecretBytes& der = block->bytes;
  // A block with begin and end lines but no body decodes successfully to zero bytes, so this case
  // gets its own message.
  if (der.size() == 0) return Fail("failed to parse private key", Error("empty key data"));
  const unsigned char* p = der.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8) return Fail("failed to parse private key", opensslError());
  // The parser moves p past what it used and does not object to further bytes. In a block of 50
  // bytes with a 48-byte key, p stops 2 bytes short of the end and the key is refused.
  if (p != der.data() + der.size()) {
    return Fail("failed to parse private key", Error("trailing data after the key"));
  }
  PKeyPtr pkey(EVP_PKCS82PKEY(p8.get()));
  if (!pkey) return Fail("failed to parse private key", opensslError());
  // PKCS#8 can carry keys of many algorithms, so the type is checked before the raw seed is asked
  // for.
  if (!EVP_PKEY_is_a(pkey.get(), "ED25519")) {
    const char* name = EVP_PKEY_get0_type_name(pkey.get());
    return Fail(std::string("private key is not an Ed25519 key (found ") +
                (name != nullptr ? name : "another algorithm") + ")");
  }

  if (!takeSeedOf(pkey.get())) return Fail("failed to parse private key", opensslError());
  return {};
}

Status KeyPair::generateKeys(std::string_view privateKeyPath, std::string_view publicKeyPath) {
  ERR_clear_error();
  PKeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return Fail("failed to generate keys", opensslError());
  // The new pair replaces the one in memory before it is saved, so it stays loaded even when
  // saveKeys returns an error.
  if (!takeSeedOf(pkey.get())) return Fail("failed to generate keys", opensslError());
  return saveKeys(privateKeyPath, publicKeyPath);
}

Status KeyPair::saveKeys(std::string_view privateKeyPath, std::string_view publicKeyPath) const {
  const std::string privatePath(privateKeyPath);
  const std::string publicPath(publicKeyPath);
  if (auto s = files::MkdirAll(files::ParentDir(privatePath), 0700); !s) {
    return Fail("failed to create key directory", s.error());
  }
  if (auto s = files::MkdirAll(files::ParentDir(publicPath), 0700); !s) {
    return Fail("failed to create key directory", s.error());
  }

  ERR_clear_error();
  // Both files are encoded from this one key object, rebuilt from the seed, so they belong to the
  // same pair.
  PKeyPtr pkey = ed25519FromSeed(privateKey_.data());
  if (!pkey) return Fail("failed to marshal private key", opensslError());
  auto privateDer = marshalPKCS8(pkey.get());
  if (!privateDer) return Fail("failed to marshal private key", privateDer.error());
  std::string privatePem = EncodePEM(kPrivateKeyType, privateDer->view());
  // Declared after privatePem and therefore destroyed before it: the text is wiped while the
  // string still owns it, on each return below.
  WipeOnExit wipePem{privatePem};
  // Each file appears whole or not at all: a crash or a full disk never leaves an empty key that
  // would stop every later start.
  if (auto s =
          files::WriteFileAtomic(privatePath, privatePem, files::ModeToKeep(privatePath, 0600));
      !s) {
    return Fail("failed to write private key", s.error());
  }

  // From here on the private key file is already in place. An error only concerns the public key
  // file, which loadKeys does not read.
  auto publicDer = marshalPKIX(pkey.get());
  if (!publicDer) return Fail("failed to marshal public key", publicDer.error());
  if (auto s = files::WriteFileAtomic(publicPath, EncodePEM(kPublicKeyType, *publicDer),
                                      files::ModeToKeep(publicPath, 0644));
      !s) {
    return Fail("failed to write public key", s.error());
  }
  return {};
}

Result<std::string> KeyPair::GetPublicKey() const {
  if (!loaded_) return Fail("no key pair loaded");
  ERR_clear_error();
  return publicKeyPEM(publicKey_.data());
}

std::string KeyPair::Sign(std::string_view bytes) const {
  if (!loaded_) return {};
  PKeyPtr pkey = ed25519FromSeed(privateKey_.data());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::string sig(kSignatureSize, '\0');
  // Goes in as the room in sig and comes back as the number of bytes written.
  size_t len = sig.size();
  // No digest is named, because Ed25519 does its own hashing, and the message goes in whole with a
  // single call.
  if (!pkey || !ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) !=
          1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytesOf(bytes),
                     bytes.size()) != 1 ||
      len != kSignatureSize) {
    ERR_clear_error();
    return {};
  }
  return sig;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned char, so that a byte above 127 does not turn into a negative index.
  for (unsigned char c : bytes) {
    // High half first: the byte 0x2F gives '2' and then 'f'.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace zeve::crypto
