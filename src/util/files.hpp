// File-system helpers of the node: whole-file reads, writes with exact permission
// bits, directory creation, and the atomic replace that keeps the node's identity safe from a
// crash in the middle of a save. Errors read like "open ./x.yaml: no such file or directory".
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::files {

// Closes a descriptor on every path out of a function.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, since close can report a failed delayed write.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Opens path for reading (binary, not inherited by child processes); -1 with errno on failure.
int OpenForReading(const std::string& path);

// Opens path for appending, creating it with mode if missing; -1 with errno on failure.
int OpenForAppend(const std::string& path, mode_t mode);

// Creates one directory with mode, like mkdir(2): 0, or -1 with errno (EEXIST when it exists).
// On Windows a mode without group and other bits makes it private to the current user.
int MakeDirectory(const std::string& path, mode_t mode);

// The mode to write a file with that replaces path: the permission bits of the file there now
// (an operator may have narrowed them), or modeIfNew when there is none. On Windows, where the
// file's access list stands for the bits, always modeIfNew.
mode_t ModeToKeep(const std::string& path, mode_t modeIfNew);

// Writes all of data to fd, retrying short and interrupted writes; path names it in the error.
Status WriteAll(int fd, std::string_view data, const std::string& path);

// The whole content of the file at path. A missing file carries errc::kNotFound.
Result<std::string> ReadFile(const std::string& path);

// Creates path and any missing ancestors with mode (subject to the umask); existing directories
// are left as they are. A path component that exists but is no directory is an error.
Status MkdirAll(const std::string& path, mode_t mode);

// The directory part of path: "." for a bare file name, "/" for a file in the root.
std::string ParentDir(const std::string& path);

// Writes data to path, creating or truncating it, and sets its permission bits to exactly mode.
// On Windows a mode without group and other bits gives the file an access list that grants the
// current user alone (written as a new file that replaces the old one, as WriteFileAtomic does);
// any other mode leaves the access the directory passes on.
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces path with data atomically: a temporary file in the same directory is written, synced,
// given exactly mode and renamed over path; the directory is synced afterwards (on Windows the
// move itself is written through). On failure the old file is untouched and no temporary file
// is left behind.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// The system's message for errno value err, starting in lower case like every error text of the
// node.
std::string SystemText(int err);

// "op path: <lower-case system message>", with errc::kNotFound for ENOENT.
Error SystemError(std::string_view op, std::string_view path, int err);

// Bytes of the regular files directly in the directory (0 when it cannot be read): the size of a
// RocksDB store, whose files all sit at its top level.
std::uint64_t DirectorySize(const std::string& path);

}  // namespace zeve::files
