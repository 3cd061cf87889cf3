// The key under which a per-server table keeps an entry. A server id is chosen by the caller and
// may be as long as a request body allows; a table that copied it whole would let a few requests
// fill memory. Short ids are kept as they are (readable, and no hashing on the hot path); longer
// ones by their SHA-256, so every key is at most kMaxBoundedKeyBytes + 1 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeve::crypto {

inline constexpr std::size_t kMaxBoundedKeyBytes = 64;

// text itself when it has at most kMaxBoundedKeyBytes bytes; otherwise "#" and the 64 hex digits
// of its SHA-256: 65 bytes, a length no kept text has, so the two forms never meet.
std::string BoundedKey(std::string_view text);

}  // namespace zeve::crypto
