// The Windows side of util/files: binary descriptors that child processes do not inherit, modes
// as access lists (private or the folder's), and the atomic replace through a flushed temporary
// file and MoveFileEx, written through.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "util/files.hpp"
#include "util/private_access_windows.hpp"
#include "util/windows_text.hpp"

namespace zeve::files {
namespace {

bool isDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The errno Linux gives for a failed open or create of path, from the one Windows' error maps to:
// Windows reports a directory opened as a file as access denied, and a path that runs through a
// file as not found.
int asOnLinux(const std::wstring& path, int err) {
  if (err == EACCES && isDirectory(GetFileAttributesW(path.c_str()))) return EISDIR;
  if (err == ENOENT) {
    // The nearest ancestor that exists decides.
    for (std::filesystem::path p = std::filesystem::path(path).parent_path();
         !p.empty() && p != p.parent_path(); p = p.parent_path()) {
      const DWORD attributes = GetFileAttributesW(p.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) return isDirectory(attributes) ? ENOENT : ENOTDIR;
    }
  }
  return err;
}

Error windowsError(std::string_view op, std::string_view path) {
  const int err = windows::ErrnoOf(GetLastError());
  return SystemError(op, path, asOnLinux(windows::Widen(path), err));
}

// _wopen with errno as Linux would set it.
int openAsOnLinux(const std::string& path, int flags, int mode = 0) {
  const std::wstring wide = windows::Widen(path);
  const int fd = ::_wopen(wide.c_str(), flags, mode);
  if (fd < 0) errno = asOnLinux(wide, errno);
  return fd;
}

// Closes a Windows handle on every path out of a function.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE h) : h_(h) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool Close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Creates (or, with CREATE_ALWAYS, truncates) path for writing, private from the start when the
// mode says so.
HANDLE createForWriting(const std::wstring& path, DWORD disposition, mode_t mode) {
  windows::PrivateAccess access;
  SECURITY_ATTRIBUTES* attributes = windows::IsPrivateMode(mode) ? access.attributes() : nullptr;
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, attributes,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Status writeHandle(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr))
      return Fail(windowsError("write", path));
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

int OpenForReading(const std::string& path) {
  return openAsOnLinux(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenForAppend(const std::string& path, mode_t) {
  return openAsOnLinux(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
}

int MakeDirectory(const std::string& path, mode_t mode) {
  windows::PrivateAccess access;
  SECURITY_ATTRIBUTES* attributes = windows::IsPrivateMode(mode) ? access.attributes() : nullptr;
  const std::wstring wide = windows::Widen(path);
  if (CreateDirectoryW(wide.c_str(), attributes)) return 0;
  errno = asOnLinux(wide, windows::ErrnoOf(GetLastError()));
  return -1;
}

mode_t ModeToKeep(const std::string&, mode_t modeIfNew) { return modeIfNew; }

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  // A file overwritten in place keeps its old access list: a private one is written as a new file
  // that replaces it instead.
  const std::wstring wide = windows::Widen(path);
  if (windows::IsPrivateMode(mode)) {
    // Refused at the step Linux refuses it, not at the replace.
    if (isDirectory(GetFileAttributesW(wide.c_str())))
      return Fail(SystemError("open", path, EISDIR));
    return WriteFileAtomic(path, data, mode);
  }
  HandleGuard file(createForWriting(wide, CREATE_ALWAYS, mode));
  if (!file.valid()) return Fail(windowsError("open", path));
  if (auto s = writeHandle(file.get(), data, path); !s) return s;
  if (!file.Close()) return Fail(windowsError("close", path));
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = ParentDir(path);
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
  const std::string tmp =
      (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".tmp-" + suffix;
  const std::wstring wideTmp = windows::Widen(tmp);

  HandleGuard file(createForWriting(wideTmp, CREATE_NEW, mode));
  if (!file.valid()) return Fail(windowsError("open", tmp));
  auto fail = [&wideTmp](Error e) -> Status {
    DeleteFileW(wideTmp.c_str());
    return Fail(std::move(e));
  };
  if (auto s = writeHandle(file.get(), data, tmp); !s) {
    file.Close();
    return fail(s.error());
  }
  if (!FlushFileBuffers(file.get())) {
    auto e = windowsError("sync", tmp);
    file.Close();
    return fail(std::move(e));
  }
  if (!file.Close()) return fail(windowsError("close", tmp));
  const std::wstring wide = windows::Widen(path);
  if (!MoveFileExW(wideTmp.c_str(), wide.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int err = asOnLinux(wide, windows::ErrnoOf(GetLastError()));
    return fail(Error("rename " + tmp + " " + path + ": " + SystemText(err)));
  }
  return {};
}

}  // namespace zeve::files
