// The Linux side of util/files: descriptors with close-on-exec, modes as permission bits, and
// the atomic replace through a synced temporary file and rename(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/files.hpp"

namespace zeve::files {

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenForAppend(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
}

int MakeDirectory(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

mode_t ModeToKeep(const std::string& path, mode_t modeIfNew) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return modeIfNew;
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
    return fail(Error("rename " + tmp + " " + path + ": " + SystemText(err)));
  }

  // Make the rename itself durable. Some file systems refuse fsync on a directory; the new file
  // is in place either way, so this is best effort.
  FdGuard dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

}  // namespace zeve::files
