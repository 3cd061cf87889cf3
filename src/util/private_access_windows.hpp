// What permission bits without group and other bits (0600, 0700) are on Windows: an access list
// that grants the current user alone full access and inherits nothing from the folder above.
// Windows units only.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace zeve::windows {

// The SID of the user the process runs as, copied out of its token; empty when it cannot be read.
std::vector<unsigned char> CurrentUserSid();

// True for modes that keep a file or directory to its owner.
inline bool IsPrivateMode(mode_t mode) { return (mode & 077) == 0; }

// The private access list as creation attributes for CreateFileW and CreateDirectoryW.
class PrivateAccess {
 public:
  PrivateAccess();
  ~PrivateAccess();
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // Null when the list could not be made (the object would then get the folder's access).
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  ACL* acl() const { return acl_; }

 private:
  bool ok_ = false;
  ACL* acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace zeve::windows
