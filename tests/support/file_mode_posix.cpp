/*
 * Reads permission bits with stat, which follows symbolic links; any failure gives -1.
 */
#include "support/file_mode.hpp"

#include <sys/stat.h>

namespace zeve::testsupport {

const bool kChmodBitsReadBack = true;

int FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace zeve::testsupport
