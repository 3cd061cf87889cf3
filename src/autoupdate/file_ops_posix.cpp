/*
 * Implements the updater's file steps with POSIX calls, using the shared files helpers for
 * descriptors, writing and error text. The new executable is written under a temporary name and
 * returned only once flushed and closed; renameFile then puts it in place. The replaced program
 * can be unlinked at once, which leaves removeLeftoverBackup with nothing to do.
 */
#include "autoupdate/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/files.hpp"

namespace zeve::autoupdate {

// The link follows the file: once the running executable has been renamed, this gives its new
// name, so the original path has to be fetched before that.
Result<std::string> runningExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Fail(files::SystemError("readlink", "/proc/self/exe", errno));
  if (static_cast<size_t>(n) == buffer.size()) {
    return Fail(files::SystemError("readlink", "/proc/self/exe", ENAMETOOLONG));
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

Result<std::string> writeNewExecutable(const std::string& dir, std::string_view prefix,
                                       std::string_view content) {
  std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  files::FdGuard fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(files::SystemError("create temporary file", pattern, errno));
  std::string path(name.data());

  auto discard = [&](Error e) -> Result<std::string> {
    ::unlink(path.c_str());
    return Fail(std::move(e));
  };
  if (auto s = files::WriteAll(fd.get(), content, path); !s) return discard(s.error());
  // mkostemp creates the file with mode 0600, which could not be executed.
  if (::fchmod(fd.get(), 0755) != 0) return discard(files::SystemError("chmod", path, errno));
  // On disk before it is renamed over the executable: a crash must not leave an empty program.
  if (::fsync(fd.get()) != 0) return discard(files::SystemError("sync", path, errno));
  if (fd.Close() != 0) return discard(files::SystemError("close", path, errno));
  return path;
}

// Works only within one file system; a move to another fails instead of copying.
Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(files::SystemError("rename", from + " " + to, errno));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(files::SystemError("remove", path, errno));
  return {};
}

// "/opt/node" gives "/opt/node.backup", in the same directory.
std::string backupPathOf(const std::string& executable) { return executable + ".backup"; }

Status removeReplacedExecutable(const std::string& backup) { return removeFile(backup); }

void removeLeftoverBackup() {}

}  // namespace zeve::autoupdate
