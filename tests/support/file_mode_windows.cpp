#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "support/file_mode.hpp"
#include "util/private_access_windows.hpp"
#include "util/windows_text.hpp"

namespace zeve::testsupport {
namespace {

// True when every entry of the list allows access to the current user or to the system itself
// (root's counterpart, which Wine lists on every file) and nobody else. Whether the list is
// protected from inheritance is not asked: Wine keeps no access lists of its own but derives
// them from the POSIX bits, without that flag; an inherited entry would show up in the list.
bool GrantsCurrentUserAlone(ACL* dacl) {
  std::vector<unsigned char> user = windows::CurrentUserSid();
  if (dacl == nullptr || user.empty()) return false;  // a null list grants everyone
  unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(sid, user.data()) && !EqualSid(sid, system)) return false;
  }
  return true;
}

bool IsPrivate(std::wstring path) {
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool result = GrantsCurrentUserAlone(dacl);
  LocalFree(descriptor);
  return result;
}

}  // namespace

const bool kChmodBitsReadBack = false;

int FileMode(const std::string& path) {
  std::wstring wide = windows::Widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  int owner = 06;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    owner = 07;
  else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    owner = 04;
  int others = IsPrivate(wide) ? 0 : (owner & 05);
  return (owner << 6) | (others << 3) | others;
}

}  // namespace zeve::testsupport
