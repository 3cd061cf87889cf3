/*
 * Trims Unicode white space and lower-cases ASCII letters in byte strings. TrimSpace decodes one
 * UTF-8 character at a time at either end and tests its code point; bytes that are not well-formed
 * UTF-8 stop the trimming and stay in the text. TrimmedEnv passes an environment value through it.
 */
#include "api/bridge_text.hpp"

#include <cstdint>
#include <cstdlib>

namespace zeve::api {
namespace {

bool isWhiteSpace(uint32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the well-formed UTF-8 sequence at the front of s; 0 when there is none.
size_t decodeFront(std::string_view s, uint32_t& c) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) < 0x80) {
    c = b(0);
    return 1;
  }
  // Stray continuation bytes and the leads 0xC0 and 0xC1 give n = 0. For E2 80 83, n is 3, the
  // mask 0x7F >> 3 leaves 2, and the loop builds 0x2003.
  size_t n = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC2 ? 2 : 0;
  if (n == 0 || n > s.size() || b(0) > 0xF4) return 0;
  c = b(0) & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3F);
  }
  static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past the Unicode range.
  if (c < kMinimum[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// The result is a view into the caller's storage, which must outlive it.
std::string_view TrimSpace(std::string_view text) {
  uint32_t c = 0;
  while (size_t n = decodeFront(text, c)) {
    if (!isWhiteSpace(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::string_view last = text.substr(start);
    size_t n = decodeFront(last, c);
    // Malformed bytes give 0, which never equals the size of last.
    if (n != last.size() || !isWhiteSpace(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string TrimmedEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(TrimSpace(value));
}

}  // namespace zeve::api
