// Avatar addresses, Steam id conversion and the profile document reader.
#include "edge_api/avatar.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <limits>
#include <optional>

#include "util/text.hpp"

namespace zeve::edge_api {
namespace {

constexpr auto kSegmentChars =
    boost::urls::unreserved_chars + boost::urls::grammar::lut_chars("$&+:=@");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer with an optional sign at the front of s, consumed; nullopt when there is
// none or it does not fit 64 bits.
std::optional<int64_t> scanInt(std::string_view& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t firstDigit = i;
  __int128 value = 0;
  while (i < s.size() && isDigit(s[i])) {
    value = value * 10 + (s[i++] - '0');
    if (value > static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
  }
  if (i == firstDigit) return std::nullopt;
  if (negative) value = -value;
  if (value > std::numeric_limits<int64_t>::max()) return std::nullopt;
  s.remove_prefix(i);
  return static_cast<int64_t>(value);
}

bool consume(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// Base + offset in decimal; empty when the sum leaves the 64-bit range.
std::string steamIdText(__int128 offset) {
  const __int128 id = offset + kSteamId64Base;
  if (id > std::numeric_limits<int64_t>::max() || id < std::numeric_limits<int64_t>::min()) {
    return {};
  }
  return std::to_string(static_cast<int64_t>(id));
}

// The text between the first `open` and the first `close` after it; nullopt when either is
// missing.
std::optional<std::string_view> between(std::string_view doc, std::string_view open,
                                        std::string_view close) {
  const size_t start = doc.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = doc.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return doc.substr(from, end - from);
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  return boost::urls::encode(segment, kSegmentChars);
}

std::string getMinecraftAvatarUrl(std::string_view serviceUrl, std::string_view name,
                                  int64_t size) {
  std::string_view trimmed = text::TrimSpace(name);
  if (trimmed.empty()) trimmed = "Steve";
  if (size <= 0) size = 64;
  return std::string(serviceUrl) + "/avatar/" + escapePathSegment(trimmed) + "/" +
         std::to_string(size);
}

std::string toSteamId64(std::string_view id) {
  std::string_view s = text::TrimSpace(id);
  if (s.empty()) return {};

  if (s.size() >= 16 && s.size() <= 18 &&
      s.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::string(s);
  }

  std::string_view rest = s;
  if (consume(rest, "STEAM_")) {
    // STEAM_X:Y:Z; X (the universe) plays no part, text after Z is ignored.
    if (!scanInt(rest) || !consume(rest, ":")) return {};
    std::optional<int64_t> y = scanInt(rest);
    if (!y || !consume(rest, ":")) return {};
    std::optional<int64_t> z = scanInt(rest);
    if (!z) return {};
    return steamIdText(static_cast<__int128>(*z) * 2 + *y);
  }

  rest = s;
  if (consume(rest, "[U:1:")) {
    std::optional<int64_t> n = scanInt(rest);
    if (!n || !consume(rest, "]")) return {};
    return steamIdText(*n);
  }
  return {};
}

std::string parseAvatarFull(std::string_view document) {
  if (document.find("<![CDATA[") != std::string_view::npos) {
    auto inner = between(document, "<avatarFull><![CDATA[", "]]></avatarFull>");
    if (inner && !inner->empty()) return std::string(text::TrimSpace(*inner));
  }
  auto inner = between(document, "<avatarFull>", "</avatarFull>");
  if (inner && !inner->empty()) return std::string(text::TrimSpace(*inner));
  return {};
}

}  // namespace zeve::edge_api
