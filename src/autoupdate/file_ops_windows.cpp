// Windows file steps of an update. A running program's file can be renamed but not removed, so
// the replaced executable is renamed aside and removed at the next start.
#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

#include "autoupdate/file_ops.hpp"
#include "util/files.hpp"
#include "util/windows_text.hpp"

namespace zeve::autoupdate {
namespace {

Error windowsError(std::string_view op, std::string_view path) {
  return files::SystemError(op, path, windows::ErrnoOf(GetLastError()));
}

std::string withForwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

Result<std::string> runningExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Fail(windowsError("locate executable", "(module)"));
    if (n < buffer.size()) return withForwardSlashes(windows::Narrow({buffer.data(), n}));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> writeNewExecutable(const std::string& dir, std::string_view prefix,
                                       std::string_view content) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
  const std::string path = dir + "/" + std::string(prefix) + suffix;
  const std::wstring wide = windows::Widen(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(windowsError("create temporary file", path));

  auto discard = [&](Error e) -> Result<std::string> {
    CloseHandle(file);
    DeleteFileW(wide.c_str());
    return Fail(std::move(e));
  };
  while (!content.empty()) {
    const DWORD chunk =
        content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
      return discard(windowsError("write", path));
    }
    content.remove_prefix(written);
  }
  // On disk before it is moved into the executable's place: a crash must not leave an empty
  // program.
  if (!FlushFileBuffers(file)) return discard(windowsError("sync", path));
  if (!CloseHandle(file)) {
    DeleteFileW(wide.c_str());
    return Fail(windowsError("close", path));
  }
  return path;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(windows::Widen(from).c_str(), windows::Widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(windowsError("rename", from + " " + to));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(windows::Widen(path).c_str())) return Fail(windowsError("remove", path));
  return {};
}

std::string backupPathOf(const std::string& executable) { return executable + ".backup"; }

Status removeReplacedExecutable(const std::string& backup) {
  (void)removeFile(backup);  // refused while the old program runs: removed at the next start
  return {};
}

void removeLeftoverBackup() {
  auto executable = runningExecutablePath();
  if (executable) (void)removeFile(backupPathOf(*executable));
}

}  // namespace zeve::autoupdate
