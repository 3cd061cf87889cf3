/*
 * Asks gethostname, leaving the zeroed buffer's last byte as the terminator.
 */
#include <unistd.h>

#include <climits>

#include "util/host_name.hpp"

namespace zeve::sys {

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace zeve::sys
