// Text rules shared by the whole node: Unicode white-space trimming and lower-casing, and the one
// normal form of a server id that the bridge, the store's keys and the listings all use.
#pragma once

#include <string>
#include <string_view>

namespace zeve::text {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// s with every letter mapped to lower case (simple Unicode mapping); invalid UTF-8 bytes become
// U+FFFD.
std::string ToLower(std::string_view s);
// True when every byte is below 0x80: such a text lower-cases byte by byte.
inline bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// a and b equal when ASCII letters are compared without regard to case (other bytes exactly).
bool EqualFoldAscii(std::string_view a, std::string_view b);
// The form every writer uses for a server id in keys: trimmed and lower-cased.
std::string NormalizeServerId(std::string_view serverId);
// The %v text of a 64-bit float: shortest round-trip digits, exponent form (a sign and at least
// two digits: "1e+06", "1.5e-05") below 1e-4 and from 1e6 on, "NaN", "+Inf", "-Inf", and "-0"
// for negative zero.
std::string FloatText(double d);

}  // namespace zeve::text
