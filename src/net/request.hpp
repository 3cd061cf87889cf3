// The request a route handler receives and the response it gives back, with the few helpers
// every handler needs (first header value, plain replies).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <string>
#include <string_view>

namespace zeve::net {

namespace http = boost::beast::http;

// The response a handler returns. The server fills in the version, Content-Length,
// Connection and Date; the handler sets the status, its headers and the body.
using Response = http::response<http::string_body>;

struct Request {
  // Method, target, headers and body as received.
  http::request<http::string_body> message;
  // Percent-decoded path of the target, without the query: the routing key.
  std::string path;
  // The query after "?", still encoded (empty when there is none).
  std::string rawQuery;
  // The peer of the connection.
  boost::asio::ip::tcp::endpoint remote;
  // The connection's executor (one I/O thread's): awaits inside the handler resume here.
  boost::asio::any_io_executor executor;
  // Set for the route's too-large handler: the body went past the route's limit and was not
  // read (message.body() is empty).
  bool bodyTooLarge = false;

  http::verb method() const { return message.method(); }
  std::string_view methodString() const { return message.method_string(); }
  const std::string& body() const { return message.body(); }
  // First value of the header, or "" when absent.
  std::string_view Header(std::string_view name) const;
};

// A response with the status, Content-Type and body; the other fields are left to the server.
Response MakeResponse(http::status status, std::string_view contentType, std::string body);

// The router's reply for an unknown path: "404 page not found" and a line feed, as plain text
// with X-Content-Type-Options: nosniff.
Response NotFoundResponse();

// The reply for a body over a route's limit that the route does not answer itself: "413 Request
// Entity Too Large" in the form of PlainTextResponse.
Response BodyTooLargeResponse();

// A plain-text reply in the same form as the 404: "<code> <reason>" or the given text, a line
// feed, text/plain; charset=utf-8 and nosniff.
Response PlainTextResponse(http::status status, std::string_view text);

}  // namespace zeve::net
