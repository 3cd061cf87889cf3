#include "util/files.hpp"

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeve::files {
namespace {

// The system's message for err, starting in lower case like every error text of the node.
std::string systemText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string message = std::string(op) + " " + std::string(path) + ": " + systemText(err);
  return Error(std::move(message), err == ENOENT ? std::string(errc::kNotFound) : std::string());
}

Result<std::string> ReadFile(const std::string& path) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ParentDir(const std::string& path) {
  size_t end = path.find_last_of('/');
  if (end == std::string::npos) return ".";
  // Collapse the run of slashes before the file name ("a//b" has the parent "a").
  size_t last = path.find_last_not_of('/', end);
  if (last == std::string::npos) return "/";
  return path.substr(0, last + 1);
}

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string parent = ParentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Lost a race with another creator, or the path ends in "/." and so on: fine if it is a dir.
    if (isDirectory(path)) return {};
    return Fail(SystemError("mkdir", path, err));
  }
  return {};
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  // A file that already existed keeps its old bits through O_CREAT; the umask may have narrowed
  // a new one. Either way the caller asked for exactly mode.
  if (::fchmod(fd.get(), mode) != 0) return Fail(SystemError("chmod", path, errno));
  if (auto s = WriteAll(fd.get(), data, path); !s) return s;
  if (fd.Close() != 0) return Fail(SystemError("close", path, errno));
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = ParentDir(path);
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".tmp-XXXXXX";

  FdGuard fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", tmp, errno));

  auto fail = [&tmp](Error e) -> Status {
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(SystemError("chmod", tmp, errno));
  if (auto s = WriteAll(fd.get(), data, tmp); !s) return fail(s.error());
  if (::fsync(fd.get()) != 0) return fail(SystemError("sync", tmp, errno));
  if (fd.Close() != 0) return fail(SystemError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return fail(Error("rename " + tmp + " " + path + ": " + systemText(err)));
  }

  // Make the rename itself durable. Some file systems refuse fsync on a directory; the new file
  // is in place either way, so this is best effort.
  FdGuard dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

std::uint64_t DirectorySize(const std::string& path) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(path, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
  }
  return total;
}

}  // namespace zeve::files
