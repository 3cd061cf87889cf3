// Key text as the node reads it: the first readable PEM block of a file, its base64, the private
// key file through the key manager, and public keys through the update and signature checks.
// A block written by EncodePEM must read back as the same type and bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"
#include "crypto/key_pair.hpp"
#include "crypto/pem.hpp"

namespace {

// A private key file the key manager reads; one per process, rewritten for every input.
const std::string& keyFilePath() {
  static const std::string path = [] {
    char dir[] = "/tmp/zeve-fuzz-pem-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/private.pem";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace crypto = zeve::crypto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)crypto::DecodeBase64(text);
  auto block = crypto::DecodeFirstPEM(text);
  // Types with dashes or colons are left out: such lines read as other markers or as headers.
  if (block && block->type.find_first_of("-:") == std::string::npos) {
    const std::string der(reinterpret_cast<const char*>(block->bytes.data()), block->bytes.size());
    auto again = crypto::DecodeFirstPEM(crypto::EncodePEM(block->type, der));
    if (!again || again->type != block->type || again->bytes.view() != block->bytes.view()) {
      __builtin_trap();
    }
  }

  (void)zeve::crypto::ParseEd25519PublicKey(text);
  (void)crypto::VerifyEd25519(text, "message", std::string(64, '\0'));

  {
    std::ofstream out(keyFilePath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  crypto::KeyPair keys;
  if (keys.loadKeys(keyFilePath(), "") && keys.Sign("message").size() != 64) __builtin_trap();
  return 0;
}
