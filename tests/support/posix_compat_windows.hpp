// The few C library calls of the POSIX world the tests use, for the Windows build of the tests
// (put before every test source by CMake there): mkdtemp, mkdir with a mode, setenv, unsetenv.
#pragma once

#ifdef __cplusplus
#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

// Replaces the trailing "XXXXXX" of templ with random characters and creates that directory.
inline char* mkdtemp(char* templ) {
  const size_t length = std::strlen(templ);
  if (length < 6 || std::strcmp(templ + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) templ[i] = kLetters[random() % 36];
    if (::_mkdir(templ) == 0) return templ;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Windows has no permission bits to give a directory.
inline int mkdir(const char* path, unsigned /*mode*/) { return ::_mkdir(path); }

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value);
}

inline int unsetenv(const char* name) { return ::_putenv_s(name, ""); }
#endif
