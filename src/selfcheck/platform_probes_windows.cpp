/*
 * Answers the same questions on Windows, where the lock holder is inferred from whether the
 * store's LOCK file can be opened.
 */
#include <windows.h>

#include "selfcheck/platform_probes.hpp"
#include "util/windows_text.hpp"

namespace zeve::selfcheck {

Finding ProbeDescriptorLimit() {
  return Finding::Ok("descriptor limit", "no limit on open files and sockets on Windows");
}

bool ReuseAddressWhenBinding() { return false; }

std::optional<std::string> StoreLockHolder(const std::string& path) {
  const std::wstring lockFile = windows::Widen(path + "\\LOCK");
  // All sharing modes are granted and only an existing file is opened, so the probe never creates
  // LOCK.
  HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return std::nullopt;
  }
  // Only a sharing violation means that someone holds the file; other errors, such as a missing
  // file, count as not held.
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  return "another process";
}

}  // namespace zeve::selfcheck
