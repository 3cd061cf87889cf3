#include "api/zeve_auth.hpp"

#include <openssl/crypto.h>

#include <memory>
#include <utility>

#include "api/response.hpp"

namespace zeve::api {
namespace {

using net::http::status;

boost::asio::awaitable<net::Response> refuse(std::string_view code, std::string_view message) {
  co_return ErrorResponse(status::unauthorized, code, message);
}

}  // namespace

bool tokensEqual(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  if (given.empty()) return true;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

net::Handler RequireZeveToken(const config::Config& cfg, net::Handler next) {
  // Shared, so the per-request path copies a pointer rather than the wrapped handler.
  auto inner = std::make_shared<const net::Handler>(std::move(next));
  return [&cfg, inner](net::Request& req) -> boost::asio::awaitable<net::Response> {
    const std::string_view given = req.Header("X-Zeve-Token");
    if (given.empty()) return refuse("MISSING_TOKEN", "X-Zeve-Token header is required");
    // One snapshot: both tokens come from the same pair even while a rotation replaces it.
    const std::shared_ptr<const config::TokenPair> tokens = cfg.Instance.Tokens.Load();
    if (tokens->ApiToken.empty()) return refuse("TOKEN_NOT_CONFIGURED", "Zeve token not configured");
    if (tokensEqual(given, tokens->ApiToken) ||
        (!tokens->PrevApiToken.empty() && tokensEqual(given, tokens->PrevApiToken))) {
      return (*inner)(req);
    }
    return refuse("INVALID_TOKEN", "Invalid edge token");
  };
}

}  // namespace zeve::api
