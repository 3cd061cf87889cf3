/*
 * Writes PEM blocks and reads back the first usable one. The decoder finds a begin line, steps
 * over header lines, looks for the end line of the same type and hands the text between them to
 * DecodeBase64. A candidate that fails on the way is passed over and the search goes on after its
 * begin line, so a damaged block does not hide a good one further down. Decoded bytes go into
 * SecretBytes, since a block may hold a private key.
 */
#include "crypto/pem.hpp"

#include <array>

namespace zeve::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr size_t kLineLength = 64;

// Maps a byte to its 6-bit value, or to -1 outside the alphabet: 'A' gives 0, '/' gives 63, '='
// gives -1.
constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  return t;
}
constexpr auto kDecode = decodeTable();

bool isIgnoredSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Position of the next occurrence of marker at the start of a line, from pos on.
size_t findAtLineStart(std::string_view text, std::string_view marker, size_t pos) {
  while (pos <= text.size()) {
    size_t at = text.find(marker, pos);
    if (at == std::string_view::npos) return at;
    // A marker in the middle of a line does not count; the search resumes one byte further on.
    if (at == 0 || text[at - 1] == '\n') return at;
    pos = at + 1;
  }
  return std::string_view::npos;
}

// The line starting at pos without its line feed, and the position after that line feed.
std::string_view lineAt(std::string_view text, size_t pos, size_t& next) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) {
    next = text.size();
    return text.substr(pos);
  }
  next = end + 1;
  return text.substr(pos, end - pos);
}

}  // namespace

std::string EncodePEM(std::string_view type, std::string_view der) {
  // Each started group of 3 bytes takes 4 symbols, and each started run of 64 symbols takes a line
  // feed: 49 bytes give 68 symbols on 2 lines.
  size_t encoded = (der.size() + 2) / 3 * 4;
  size_t lines = (encoded + kLineLength - 1) / kLineLength;
  std::string out;
  out.reserve(2 * (kBegin.size() + type.size() + kDashes.size() + 1) + encoded + lines);
  out.append(kBegin).append(type).append(kDashes).push_back('\n');
  size_t column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (++column == kLineLength) {
      out.push_back('\n');
      column = 0;
    }
  };
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t i = 0;
  for (; i + 3 <= der.size(); i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  // One byte left over gives two symbols and two padding signs, two bytes give three and one. The
  // single byte 0x4D becomes "TQ==".
  if (size_t rest = der.size() - i; rest > 0) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  // A full last line was already ended by put, and a second line feed would add a blank line.
  if (column != 0) out.push_back('\n');
  out.append(kEnd).append(type).append(kDashes).push_back('\n');
  return out;
}

std::optional<SecretBytes> DecodeBase64(std::string_view text) {
  size_t symbols = 0;
  // Counting first gives the exact buffer size, so the secret is never moved to a larger one, and
  // tells where padding may stand.
  for (char c : text) symbols += isIgnoredSpace(c) ? 0 : 1;
  if (symbols % 4 != 0) return std::nullopt;
  SecretBytes out(symbols / 4 * 3);
  unsigned char* dst = out.data();
  size_t n = 0, seen = 0, padding = 0;
  uint32_t quad = 0;
  for (char c : text) {
    if (isIgnoredSpace(c)) continue;
    ++seen;
    int v;
    // With 8 symbols, '=' is refused up to the sixth place and accepted as the seventh or eighth.
    if (c == '=') {
      // Padding only in the last two places; a symbol after padding is refused below.
      if (seen + 2 <= symbols) return std::nullopt;
      ++padding;
      v = 0;
    } else {
      if (padding > 0) return std::nullopt;
      v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
    }
    quad = (quad << 6) | static_cast<uint32_t>(v);
    if (seen % 4 == 0) {
      dst[n++] = static_cast<unsigned char>(quad >> 16);
      dst[n++] = static_cast<unsigned char>(quad >> 8);
      dst[n++] = static_cast<unsigned char>(quad);
      quad = 0;
    }
  }
  OPENSSL_cleanse(&quad, sizeof quad);
  // Padding went in as zero bits, so the last group wrote one surplus byte for each sign: "TQ=="
  // writes 3 bytes and keeps 1.
  out.setSize(n - padding);
  return out;
}

std::optional<PemBlock> DecodeFirstPEM(std::string_view text) {
  size_t pos = 0;
  while (true) {
    size_t begin = findAtLineStart(text, kBegin, pos);
    if (begin == std::string_view::npos) return std::nullopt;
    size_t next;
    std::string_view typeLine = trimRight(lineAt(text, begin + kBegin.size(), next));
    pos = next;  // a broken candidate is passed over from here on
    if (typeLine.size() < kDashes.size() || !typeLine.ends_with(kDashes)) continue;
    std::string_view type = typeLine.substr(0, typeLine.size() - kDashes.size());

    // Optional "Name: value" header lines before the body.
    size_t body = next;
    while (body < text.size()) {
      size_t after;
      std::string_view line = lineAt(text, body, after);
      // Base64 has no colon, so a line with one is a header. A blank line after the headers stays
      // in the body, where it is ignored as white space.
      if (line.find(':') == std::string_view::npos) break;
      body = after;
    }

    std::string endMarker = std::string(kEnd).append(type).append(kDashes);
    size_t end = findAtLineStart(text, endMarker, body);
    if (end == std::string_view::npos) continue;
    size_t afterEnd;
    // Only spaces, tabs or a carriage return may follow the end marker on its line.
    if (!trimRight(lineAt(text, end + endMarker.size(), afterEnd)).empty()) continue;

    auto bytes = DecodeBase64(text.substr(body, end - body));
    if (!bytes) continue;
    return PemBlock{std::string(type), std::move(*bytes)};
  }
}

}  // namespace zeve::crypto
