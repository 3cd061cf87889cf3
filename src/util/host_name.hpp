// The machine's own name, as the operating system reports it.
#pragma once

#include <string>

namespace zeve::sys {

// The host name; empty when the system gives none.
std::string HostName();

}  // namespace zeve::sys
