// The Date header value (RFC 7231 IMF-fixdate), formatted at most once per second per thread.
#pragma once

#include <string_view>

namespace zeve::net::detail {

std::string_view HttpDateNow();

}  // namespace zeve::net::detail
