/*
 * Carries out the file steps of replacing an executable on Linux: finding the running program,
 * reading a file, writing a new one, renaming and removing. Failures come back as values whose
 * text systemError builds from an errno code. writeNewExecutable flushes and closes its file
 * before handing out the path, so the file is complete when renameFile moves it.
 */
#include "autoupdate/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zeve::autoupdate {
namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the result (a failed close can mean lost writes).
  int close() {
    int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor cannot close a number the system may
    // have given to another file since.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A write may accept only part of the data: if 4 of 10 bytes are taken, the next turn offers the
// remaining 6. An interrupted call wrote nothing and is repeated.
Status writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(systemError("write", path, errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error systemError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

Result<std::string> runningExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Fail(systemError("readlink", "/proc/self/exe", errno));
  // readlink cuts a long path without an error and adds no terminator, so a full buffer counts as
  // too long; the longest path accepted is 4095 bytes.
  if (static_cast<size_t>(n) == buffer.size()) {
    return Fail(systemError("readlink", "/proc/self/exe", ENAMETOOLONG));
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

Result<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(systemError("open", path, errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(systemError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Result<std::string> writeNewExecutable(const std::string& dir, std::string_view prefix,
                                       std::string_view content) {
  std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
  // mkostemp replaces the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(systemError("create temporary file", pattern, errno));
  std::string path(name.data());

  // The error arrives already built, so unlink cannot overwrite the errno it reports.
  auto discard = [&](Error e) -> Result<std::string> {
    ::unlink(path.c_str());
    return Fail(std::move(e));
  };
  if (auto s = writeAll(fd.get(), content, path); !s) return discard(s.error());
  if (::fchmod(fd.get(), 0755) != 0) return discard(systemError("chmod", path, errno));
  // On disk before it is renamed over the executable: a crash must not leave an empty program.
  if (::fsync(fd.get()) != 0) return discard(systemError("sync", path, errno));
  if (fd.close() != 0) return discard(systemError("close", path, errno));
  return path;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(systemError("rename", from + " " + to, errno));
  }
  return {};
}

// A file that does not exist is an error here too.
Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(systemError("remove", path, errno));
  return {};
}

}  // namespace zeve::autoupdate
