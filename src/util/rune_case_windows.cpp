#include <windows.h>

#include "util/rune_case.hpp"

namespace zeve::text {

char32_t SystemLowerRune(char32_t r) {
  // UTF-16 in and out: a character beyond the basic plane is a surrogate pair.
  wchar_t in[2];
  int length = 1;
  if (r >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((r - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((r - 0x10000) & 0x3FF));
    length = 2;
  } else {
    in[0] = static_cast<wchar_t>(r);
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, length, out, 2, nullptr, nullptr,
                    0) != length) {
    return r;
  }
  if (length == 1) return out[0];
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
}

}  // namespace zeve::text
