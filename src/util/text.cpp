/*
 * Trims and lower-cases UTF-8 text and writes doubles as text. TrimSpace and ToLower walk a string
 * rune by rune through decodeRune, which steps one byte past anything malformed, so their loops
 * advance on bad input too. NormalizeServerId chains the two. EqualFoldAscii and FloatText stand
 * apart and never decode UTF-8.
 */
#include "util/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <cstdlib>
#include "util/rune_case.hpp"
#include "util/utf8.hpp"

namespace zeve::text {
namespace {

using utf8::kReplacement;

// Decodes the rune at s[i]; an invalid sequence gives kReplacement with width 1.
char32_t decodeRune(std::string_view s, size_t i, size_t& width) {
  char32_t cp;
  width = utf8::SequenceLength(s, i, cp);
  if (width != 0) return cp;
  width = 1;
  return kReplacement;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Start of the rune that ends at s[end - 1], or end - 1 when the bytes there are not valid UTF-8.
size_t lastRuneStart(std::string_view s, size_t end) {
  // Steps back over continuation bytes, at most three since a sequence has at most four bytes; end
  // must be at least 1. For the bytes 61 C2 A0 with end 3 it stops at index 1.
  size_t start = end - 1;
  size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t width;
  decodeRune(s, start, width);
  // The rune found has to finish exactly at end. For the bytes 61 80 the walk reaches index 0,
  // whose rune ends at 1, so the stray byte at index 1 counts alone.
  return start + width == end ? start : end - 1;
}

char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return text::SystemLowerRune(r);
}

}  // namespace

// The result is a view into s and lives no longer than the bytes behind it; a text of white space
// alone comes back empty.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t width;
    char32_t r = decodeRune(s, begin, width);
    if (!isSpace(r) || (r == kReplacement && width == 1)) break;
    begin += width;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastRuneStart(s, end);
    size_t width;
    char32_t r = decodeRune(s, start, width);
    if (!isSpace(r) || (r == kReplacement && width == 1)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
  }
  for (size_t i = 0; i < s.size();) {
    size_t width;
    char32_t r = decodeRune(s, i, width);
    // The output can outgrow the reserved size, as each malformed byte is written as the three
    // bytes of U+FFFD.
    utf8::Append(out, lowerRune(r));
    i += width;
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string NormalizeServerId(std::string_view serverId) { return ToLower(TrimSpace(serverId)); }

std::string FloatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = s.find('e');
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so that is stepped over; a minus sign is read
  // with the number.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    char out[64];
    // s is not null-terminated, so the precision limits the copy to the digits before the 'e':
    // 1500000 has "1.5" and exponent 6, which gives "1.5e+06".
    int n = std::snprintf(out, sizeof out, "%.*se%c%02d", static_cast<int>(e), s.data(),
                          exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return std::string(out, static_cast<size_t>(n));
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace zeve::text
