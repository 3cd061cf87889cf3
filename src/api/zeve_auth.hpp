// The edge-token guard in front of every route the central backend calls: a request passes only
// with an X-Zeve-Token equal to the current edge token or, while one is set, the previous one.
#pragma once

#include <string_view>

#include "config/config.hpp"
#include "net/router.hpp"

namespace zeve::api {

// Wraps next. The token pair is read once per request, so a rotation takes effect at once. The
// configuration must outlive the returned handler.
net::Handler RequireZeveToken(const config::Config& cfg, net::Handler next);

// Constant-time equality: the time depends only on the lengths; different lengths never match.
bool tokensEqual(std::string_view given, std::string_view expected);

}  // namespace zeve::api
