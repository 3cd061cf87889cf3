#include "status/listener_guard.hpp"

#include "crypto/sha256.hpp"
#include "status/host_check.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;

// "'sha256-<base64>'" of the text between the page's first `open` and the `close` after it.
std::string hashSource(std::string_view page, std::string_view open, std::string_view close) {
  const std::size_t at = page.find(open);
  if (at == std::string_view::npos) return "'none'";
  const std::size_t start = at + open.size();
  const std::string_view content = page.substr(start, page.find(close, start) - start);
  auto digest = crypto::Sha256Base64(content);
  // Without a digest the inline part is simply blocked: a broken page, never an open one.
  return digest ? "'sha256-" + *digest + "'" : "'none'";
}

}  // namespace

net::Response& Protect(net::Response& res, std::string_view policy) {
  res.set("Content-Security-Policy", policy);
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

net::Handler Guarded(std::vector<std::string> allowedHosts, net::Handler handler,
                     std::string_view policy) {
  return
      [allowedHosts = std::move(allowedHosts), handler = std::move(handler),
       policy = std::string(policy)](net::Request& req) -> boost::asio::awaitable<net::Response> {
        if (!HostAllowed(req.Header("Host"), allowedHosts)) {
          net::Response res =
              net::PlainTextResponse(http::status::misdirected_request, "421 Misdirected Request");
          co_return Protect(res, kDataPolicy);
        }
        net::Response res = co_await handler(req);
        co_return Protect(res, policy);
      };
}

std::string InlinePagePolicy(std::string_view page) {
  return "default-src 'none'; script-src " + hashSource(page, "<script>", "</script>") +
         "; style-src " + hashSource(page, "<style>", "</style>") +
         "; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace zeve::status
