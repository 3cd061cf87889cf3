#include "selfcheck/store_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "db/database.hpp"
#include "util/files.hpp"

namespace zeve::selfcheck {
namespace {

std::string sizeText(std::uintmax_t bytes) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  if (bytes < kMiB) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes / kMiB) + " MiB";
}

}  // namespace

std::optional<pid_t> StoreLockHolder(const std::string& path) {
  int fd = ::open((path + "/LOCK").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  if (!held) return std::nullopt;
  return lock.l_pid;
}

Finding ProbeStore(const std::string& path) {
  constexpr const char* kSubject = "store";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return Finding::Warning(kSubject, path + " does not exist yet; the first start creates it");
  }
  if (!std::filesystem::is_directory(path, ec)) {
    return Finding::Failure(kSubject, path + " is not a directory");
  }
  if (auto holder = StoreLockHolder(path)) {
    return Finding::Ok(kSubject, path + " is in use by a running node (process " +
                                     std::to_string(*holder) + "), " +
                                     sizeText(files::DirectorySize(path)));
  }
  if (auto opened = db::CheckStoreOpens(path); !opened) {
    return Finding::Failure(kSubject, path + " does not open: " + opened.error().message());
  }
  return Finding::Ok(kSubject, path + " opens, " + sizeText(files::DirectorySize(path)));
}

}  // namespace zeve::selfcheck
