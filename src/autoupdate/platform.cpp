/*
 * Picks the target names at compile time from the compiler's predefined macros, so each function
 * returns one string literal, and a target without a branch here fails to build instead of
 * reporting a wrong name.
 */
#include "autoupdate/platform.hpp"

namespace zeve::autoupdate {

std::string_view operatingSystemName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
#error "unknown operating system: name it for update checks"
#endif
}

std::string_view architectureName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
#error "unknown processor architecture: name it for update checks"
#endif
}

}  // namespace zeve::autoupdate
