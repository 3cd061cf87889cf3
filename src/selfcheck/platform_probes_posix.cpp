/*
 * Answers the self-check's platform questions with POSIX calls. The hard descriptor limit comes
 * from getrlimit and the lock holder from a record-lock query; both only ask, so no limit is
 * raised and no lock taken.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "selfcheck/host_probes.hpp"
#include "selfcheck/platform_probes.hpp"

namespace zeve::selfcheck {

Finding ProbeDescriptorLimit() {
  constexpr const char* kSubject = "descriptor limit";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Finding::Failure(kSubject, std::string("cannot be read: ") + std::strerror(errno));
  }
  std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  // An unlimited value passes without the comparison. A hard limit of 512 fails, and exactly 1024
  // passes.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kMinDescriptors) {
    return Finding::Failure(kSubject, hard + " open files at most; the node needs at least " +
                                          std::to_string(kMinDescriptors) +
                                          " (raise the hard limit: ulimit -Hn, LimitNOFILE=)");
  }
  return Finding::Ok(kSubject, hard + " open files (the node raises its soft limit " +
                                   std::to_string(limit.rlim_cur) + " to this at start)");
}

bool ReuseAddressWhenBinding() { return true; }

std::optional<std::string> StoreLockHolder(const std::string& path) {
  int fd = ::open((path + "/LOCK").c_str(), O_RDONLY | O_CLOEXEC);
  // A LOCK file that is absent or cannot be opened counts as not held.
  if (fd < 0) return std::nullopt;
  struct flock lock {};
  // A write lock conflicts with read and write locks alike, so asking about one finds either kind.
  // The zeroed start and length cover the whole file.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_GETLK overwrites the struct: F_UNLCK when nothing conflicts, otherwise the blocking lock
  // with its owner in l_pid.
  bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  if (!held) return std::nullopt;
  return "process " + std::to_string(lock.l_pid);
}

}  // namespace zeve::selfcheck
