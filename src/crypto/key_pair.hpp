// The instance's Ed25519 key pair: loaded from (or created in) the key files at start-up, then
// used read-only to sign heartbeats and publish the public key; plus SHA-256 text digests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace zeve::config {
struct Config;
}

namespace zeve::crypto {

class KeyPair {
 public:
  KeyPair() = default;
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  // Moving wipes the source.
  KeyPair(KeyPair&& other) noexcept;
  KeyPair& operator=(KeyPair&& other) noexcept;

  // Start-up entry point: loads the pair when the private key file can be examined, else creates
  // and saves a new one if autoGenKeys allows it.
  Status loadOrGenerateKeys(std::string_view privateKeyPath, std::string_view publicKeyPath,
                            bool autoGenKeys);
  // The same with the key locations of the configuration's security section.
  Status loadOrGenerateKeys(const config::Config& cfg);
  // Reads the private key file only; the public key is derived from it.
  Status loadKeys(std::string_view privateKeyPath, std::string_view publicKeyPath);
  // A new pair from the system's random source, then saveKeys.
  Status generateKeys(std::string_view privateKeyPath, std::string_view publicKeyPath);
  // Writes the private key (PKCS#8 PEM, 0600) and the public key (PKIX PEM, 0644).
  Status saveKeys(std::string_view privateKeyPath, std::string_view publicKeyPath) const;

  // The public key as a PEM "PUBLIC KEY" block: 113 characters, the public key file's content.
  Result<std::string> GetPublicKey() const;
  // Pure Ed25519 signature of the bytes: 64 raw bytes. Empty only when no key is loaded or the
  // crypto library fails (out of memory), which callers must treat as a failed signature.
  std::string Sign(std::string_view bytes) const;

  bool HasKeys() const { return loaded_; }

 private:
  // Keeps the seed of pkey and the public key derived from it; false when OpenSSL fails.
  bool takeSeedOf(evp_pkey_st* pkey);
  void wipe();

  std::array<uint8_t, 64> privateKey_{};  // RFC 8032 form: 32-byte seed, then the public key
  std::array<uint8_t, 32> publicKey_{};   // copy of the last 32 bytes of privateKey_
  bool loaded_ = false;
};

// Lower-case hexadecimal of the bytes.
std::string HexEncode(std::string_view bytes);

}  // namespace zeve::crypto
