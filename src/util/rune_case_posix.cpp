/*
 * Lower-cases through a C.UTF-8 locale object, created once on first use and kept, so the
 * process's own locale setting has no influence.
 */
#include <locale.h>
#include <wctype.h>

#include "util/rune_case.hpp"

namespace zeve::text {
namespace {

locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

char32_t SystemLowerRune(char32_t r) {
  locale_t loc = utf8Locale();
  if (loc == static_cast<locale_t>(nullptr)) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

}  // namespace zeve::text
