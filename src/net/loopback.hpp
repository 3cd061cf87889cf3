// Whether a listen host keeps a listener to this machine.
#pragma once

#include <string_view>

namespace zeve::net {

// True for a loopback address literal (127.0.0.0/8, ::1, with or without brackets) and for
// "localhost"; false for "" (every interface), any other address and any other name.
bool IsLoopbackHost(std::string_view host);

}  // namespace zeve::net
