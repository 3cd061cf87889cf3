#include "status/listener_guard.hpp"

#include "crypto/sha256.hpp"
#include "net/request.hpp"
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

namespace {

// The method refusal of a row, or nullopt.
std::optional<replies::Refused> wrongMethod(http::verb method, const net::Request& req) {
  if (method == http::verb::get) {
    if (req.method() == http::verb::get || req.method() == http::verb::head) return std::nullopt;
    return replies::Refused{replies::Refusal::kWrongMethodPlain};
  }
  if (req.method() == method) return std::nullopt;
  return replies::Refused{replies::Refusal::kMethodNotAllowed,
                          std::string(http::to_string(method))};
}

// The 421 of a Host this listener does not answer, protected, or nullopt.
std::optional<net::Response> misdirected(const net::Request& req,
                                         const std::vector<std::string>& allowedHosts) {
  if (HostAllowed(req.Header("Host"), allowedHosts)) return std::nullopt;
  net::Response res = replies::ReplyOf(replies::Refused{replies::Refusal::kMisdirected});
  Protect(res, kDataPolicy);
  return res;
}

}  // namespace

net::RouteRow ListenerRow(std::vector<std::string> allowedHosts, http::verb method,
                          std::string path, net::BodyLimit maxBody, Step step,
                          std::string_view policy) {
  // A body past the bound is left unread; the reply still follows the Host rule and is protected.
  net::Handler tooLarge = [allowedHosts](net::Request& req) -> boost::asio::awaitable<net::Response> {
    if (auto refused = misdirected(req, allowedHosts)) co_return std::move(*refused);
    net::Response res = net::BodyTooLargeResponse();
    co_return Protect(res, kDataPolicy);
  };
  net::Handler handler =
      [allowedHosts = std::move(allowedHosts), method, step = std::move(step),
       policy = std::string(policy)](net::Request& req) -> boost::asio::awaitable<net::Response> {
    if (auto refused = misdirected(req, allowedHosts)) co_return std::move(*refused);
    if (auto refusal = wrongMethod(method, req)) {
      net::Response res = replies::ReplyOf(*refusal);
      co_return Protect(res, policy);
    }
    // (Named first: g++ 12 mishandles temporaries inside co_await.)
    auto work = step(req);
    net::Response res = replies::Answer(co_await std::move(work));
    co_return Protect(res, policy);
  };
  return net::RouteRow{method, std::move(path), maxBody, std::move(handler), {},
                       std::move(tooLarge)};
}

std::string InlinePagePolicy(std::string_view page) {
  return "default-src 'none'; script-src " + hashSource(page, "<script>", "</script>") +
         "; style-src " + hashSource(page, "<style>", "</style>") +
         "; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace zeve::status
