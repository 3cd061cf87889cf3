/*
 * Reads a whole file through a plain descriptor straight into a SecretBytes buffer. The size from
 * fstat is only a first guess: the loop reads until end of file and moves to a doubled buffer when
 * the current one is full.
 */
#include "crypto/key_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/files.hpp"

namespace zeve::crypto {

Result<SecretBytes> ReadSecretFile(std::string_view path) {
  std::string p(path);
  int fd = files::OpenForReading(p);
  if (fd < 0) return std::unexpected(files::SystemError("open", p, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the value is saved first.
    int err = errno;
    ::close(fd);
    return std::unexpected(files::SystemError("read", p, err));
  }
  // Room for the size fstat reports; a file that grows meanwhile is read into a larger buffer.
  SecretBytes buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 512);
  size_t n = 0;
  while (true) {
    // With no room left, read would be asked for zero bytes and its zero result would pass for end
    // of file.
    if (n == buf.capacity()) {
      SecretBytes bigger(buf.capacity() * 2);
      std::memcpy(bigger.data(), buf.data(), n);
      buf = std::move(bigger);
    }
    ssize_t got = ::read(fd, buf.data() + n, buf.capacity() - n);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(files::SystemError("read", p, err));
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  buf.setSize(n);
  return buf;
}

}  // namespace zeve::crypto
