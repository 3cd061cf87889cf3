/*
 * Looks up request headers and builds whole responses, the plain-text ones by way of
 * PlainTextResponse and MakeResponse.
 */
#include "net/request.hpp"

#include <boost/beast/http/field.hpp>

namespace zeve::net {

std::string_view Request::Header(std::string_view name) const {
  auto it = message.find(name);
  if (it == message.end()) return {};
  // The view points into the message, so it lasts only while that field stays there.
  return it->value();
}

Response MakeResponse(http::status status, std::string_view contentType, std::string body) {
  // 11 is Beast's number for HTTP/1.1; AppendResponseHead writes the version passed to it, not
  // this one.
  Response res{status, 11};
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

Response PlainTextResponse(http::status status, std::string_view text) {
  std::string body(text);
  body.push_back('\n');
  Response res = MakeResponse(status, "text/plain; charset=utf-8", std::move(body));
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

Response NotFoundResponse() {
  return PlainTextResponse(http::status::not_found, "404 page not found");
}

Response BodyTooLargeResponse() {
  return PlainTextResponse(http::status::payload_too_large, "413 Request Entity Too Large");
}

}  // namespace zeve::net
