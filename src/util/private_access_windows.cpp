/*
 * Builds the security attributes that limit a new object to the current user: token to SID, SID to
 * a one-entry access list, list to descriptor. Each stage that fails leaves the next without
 * input, and attributes() then returns null, so callers need to check it.
 */
#include "util/private_access_windows.hpp"

#include <aclapi.h>

namespace zeve::windows {

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // The first call has no buffer and only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside buffer, which dies on return, so its bytes are copied out.
    sid.resize(GetLengthSid(user));
    CopySid(static_cast<DWORD>(sid.size()), sid.data(), user);
  }
  CloseHandle(token);
  return sid;
}

namespace {

// A list with one entry: full access for the current user. Freed with LocalFree.
ACL* privateAcl() {
  // Read once per process; an empty result is kept too.
  static const std::vector<unsigned char> sid = CurrentUserSid();
  if (sid.empty()) return nullptr;
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<unsigned char*>(sid.data()));
  ACL* acl = nullptr;
  // With no old list to merge, the new one holds this entry alone.
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return nullptr;
  return acl;
}

}  // namespace

PrivateAccess::PrivateAccess() : acl_(privateAcl()) {
  if (acl_ == nullptr) return;
  // The descriptor points to acl_ instead of copying it, so the list must live until the
  // destructor.
  ok_ = InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

PrivateAccess::~PrivateAccess() {
  if (acl_ != nullptr) LocalFree(acl_);
}

}  // namespace zeve::windows
