// The edge-token guard in front of every route the central backend calls: a request passes only
// with an X-Zeve-Token equal to the current edge token or, while one is set, the previous one.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "net/router.hpp"

namespace zeve::edge_api {

// The guard's decision for one X-Zeve-Token value (its first value, "" when absent): nullopt lets
// the request through, otherwise the 401 refusal. The token pair is read at each call, so a
// rotation takes effect at once.
std::optional<net::Response> CheckZeveToken(const config::Config& cfg, std::string_view given);

// Wraps next. The configuration must outlive the returned handler.
net::Handler RequireZeveToken(const config::Config& cfg, net::Handler next);

// The guard of a route table row: it runs on the header block, before any byte of the body is
// read, so an unauthenticated upload costs nothing.
net::HeaderCheck ZeveTokenGuard(const config::Config& cfg);

// Constant-time equality: the time depends only on the lengths; different lengths never match.
bool tokensEqual(std::string_view given, std::string_view expected);

}  // namespace zeve::edge_api
