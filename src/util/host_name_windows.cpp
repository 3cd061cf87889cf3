/*
 * Reads the computer's DNS host name as UTF-16 and narrows it; a failed call gives an empty
 * string.
 */
#include <windows.h>

#include "util/host_name.hpp"
#include "util/windows_text.hpp"

namespace zeve::sys {

std::string HostName() {
  wchar_t buf[256] = {};
  DWORD size = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return {};
  return windows::Narrow({buf, size});
}

}  // namespace zeve::sys
