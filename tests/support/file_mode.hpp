// The permission bits of a file or directory as the tests compare them. On Linux they are the
// mode's; on Windows, where an access list stands in for them, the bits a POSIX reader would take
// from it: owner rw- (rwx for a directory), and the same without write for group and other unless
// the list grants the current user alone.
#pragma once

#include <string>

namespace zeve::testsupport {

// mode & 07777 of path, or -1 when it does not exist.
int FileMode(const std::string& path);

// Whether bits set with chmod are read back by FileMode (on Windows they cannot be: the node
// writes access lists, never bits).
extern const bool kChmodBitsReadBack;

}  // namespace zeve::testsupport
