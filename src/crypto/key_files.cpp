#include "crypto/key_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zeve::crypto {
namespace {

// "open ./keys/private.pem: no such file or directory"
Error sysError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = char(reason[0] - 'A' + 'a');
  return Error(std::string(op) + " " + std::string(path) + ": " + reason);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string_view DirOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

Status MakeDirs(std::string_view dir, mode_t mode) {
  if (dir.empty()) return {};
  // Walk the prefixes ending before each separator, then the whole path.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    if (dir[i - 1] == '/') continue;  // doubled separators
    std::string prefix(dir.substr(0, i));
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(sysError("mkdir", prefix, ENOTDIR));
    }
    if (::mkdir(prefix.c_str(), mode) != 0) {
      int err = errno;
      if (err == EEXIST && isDirectory(prefix)) continue;  // made by someone else meanwhile
      return std::unexpected(sysError("mkdir", prefix, err));
    }
  }
  return {};
}

Result<SecretBytes> ReadSecretFile(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", p, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("read", p, err));
  }
  // Room for the size fstat reports; a file that grows meanwhile is read into a larger buffer.
  SecretBytes buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 512);
  size_t n = 0;
  while (true) {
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
      return std::unexpected(sysError("read", p, err));
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  buf.setSize(n);
  return buf;
}

Status WriteFileSynced(std::string_view path, std::string_view data, mode_t mode) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sysError("open", p, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(sysError("write", p, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("sync", p, err));
  }
  if (::close(fd) != 0) return std::unexpected(sysError("close", p, errno));
  return {};
}

}  // namespace zeve::crypto
