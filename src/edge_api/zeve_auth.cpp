/*
 * Decides whether a request carries an accepted edge token. CheckZeveToken makes the decision, and
 * two adapters feed it the header: RequireZeveToken wraps a handler, while ZeveTokenGuard works on
 * the header block alone. Both hold the configuration by reference.
 */
#include "edge_api/zeve_auth.hpp"

#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <utility>

#include "replies/refusal.hpp"

namespace zeve::edge_api {
namespace {

using replies::Refusal;

net::Response refusal(Refusal why) { return replies::ReplyOf(replies::Refused{why}); }

// Makes a ready response awaitable; taken by value, so it lives in the coroutine frame until
// awaited.
boost::asio::awaitable<net::Response> answer(net::Response res) { co_return res; }

}  // namespace

bool tokensEqual(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Two empty texts are equal, and returning here keeps possibly null data pointers away from the
  // comparison.
  if (given.empty()) return true;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<net::Response> CheckZeveToken(const config::Config& cfg, std::string_view given) {
  if (given.empty()) return refusal(Refusal::kMissingToken);
  // One snapshot: both tokens come from the same pair even while a rotation replaces it.
  const std::shared_ptr<const config::TokenPair> tokens = cfg.Instance.Tokens.Load();
  // Checked before any comparison, so an unset current token refuses everyone, even a caller with
  // the previous one.
  if (tokens->ApiToken.empty()) return refusal(Refusal::kTokenNotConfigured);
  if (tokensEqual(given, tokens->ApiToken) ||
      (!tokens->PrevApiToken.empty() && tokensEqual(given, tokens->PrevApiToken))) {
    return std::nullopt;
  }
  return refusal(Refusal::kInvalidToken);
}

net::Handler RequireZeveToken(const config::Config& cfg, net::Handler next) {
  // Shared, so the per-request path copies a pointer rather than the wrapped handler.
  auto inner = std::make_shared<const net::Handler>(std::move(next));
  return [&cfg, inner](net::Request& req) -> boost::asio::awaitable<net::Response> {
    if (auto refused = CheckZeveToken(cfg, req.Header("X-Zeve-Token"))) {
      return answer(std::move(*refused));
    }
    return (*inner)(req);
  };
}

net::HeaderCheck ZeveTokenGuard(const config::Config& cfg) {
  return [&cfg](const net::http::request_header<>& head) -> std::optional<net::Response> {
    std::string_view given;
    // Without the header, given stays empty and is refused as a missing token.
    if (auto it = head.find("X-Zeve-Token"); it != head.end()) given = it->value();
    return CheckZeveToken(cfg, given);
  };
}

}  // namespace zeve::edge_api
