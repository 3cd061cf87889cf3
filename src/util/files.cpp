/*
 * Reads and writes whole files, creates directory trees and sums file sizes on top of the system
 * calls. Failed calls in ReadFile, WriteAll and MkdirAll become errors through SystemError, which
 * names the operation and path and gives ENOENT alone a code of its own. DirectorySize reports no
 * error. MkdirAll climbs with ParentDir until it meets an existing directory, then creates the
 * missing ones on the way back.
 */
#include "util/files.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zeve::files {
namespace {

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string SystemText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written: the same bytes are tried again.
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string message = std::string(op) + " " + std::string(path) + ": " + SystemText(err);
  return Error(std::move(message), err == ENOENT ? errc::kNotFound : errc::kNone);
}

Result<std::string> ReadFile(const std::string& path) {
  FdGuard fd(OpenForReading(path));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    // Only a read of zero bytes ends the loop; a short read does not, and the file's size is never
    // asked for.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ParentDir(const std::string& path) {
  // A trailing slash counts as a separator: "a/b/" has the parent "a/b".
  size_t end = path.find_last_of('/');
  if (end == std::string::npos) return ".";
  // Collapse the run of slashes before the file name ("a//b" has the parent "a").
  size_t last = path.find_last_not_of('/', end);
  // Nothing but slashes up to here, as in "/x" or "//x": the parent is the root.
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
  // "." and "/" end the climb, and parent != path guards against recursing on the same path.
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (MakeDirectory(path, mode) != 0) {
    // Saved first, because the stat inside isDirectory may overwrite errno.
    int err = errno;
    // Lost a race with another creator, or the path ends in "/." and so on: fine if it is a dir.
    if (isDirectory(path)) return {};
    return Fail(SystemError("mkdir", path, err));
  }
  return {};
}

std::uint64_t DirectorySize(const std::string& path) {
  std::uint64_t total = 0;
  std::error_code ec;
  // The error_code overloads report instead of throwing; if a step fails, the walk ends with the
  // total so far. Subdirectories are not entered.
  for (auto it = std::filesystem::directory_iterator(path, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
  }
  return total;
}

}  // namespace zeve::files
