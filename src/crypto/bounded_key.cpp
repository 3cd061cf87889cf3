#include "crypto/bounded_key.hpp"

#include "crypto/sha256.hpp"

namespace zeve::crypto {

std::string BoundedKey(std::string_view text) {
  if (text.size() <= kMaxBoundedKeyBytes) return std::string(text);
  std::string key = "#";
  if (!AppendSha256Hex(key, text)) {
    // OpenSSL failed to hash (it does not, short of running out of memory): a cut of the text,
    // still of the digest form's length, so the key stays bounded.
    key.append(text.substr(0, kMaxBoundedKeyBytes));
  }
  return key;
}

}  // namespace zeve::crypto
