/*
 * Writes a response's head straight into a string, taking fields from two sources.
 * AppendResponseHead copies the handler's fields except those that serverOwned picks out, then
 * adds the server's own, so the server's values are the ones sent. BodyAllowed decides whether a
 * Content-Length is written.
 */
#include "net/response_head.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <charconv>

#include "net/http_date.hpp"

namespace zeve::net::detail {
namespace {

bool serverOwned(const Response::value_type& field) {
  switch (field.name()) {
    case http::field::connection:
    case http::field::content_length:
    case http::field::date:
    case http::field::transfer_encoding:
      return true;
    default:
      return false;
  }
}

void appendNumber(std::string& out, std::size_t n) {
  // The largest 64-bit number has 20 digits, so the conversion fits and ec needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

bool BodyAllowed(http::status status) {
  const auto code = static_cast<unsigned>(status);
  return !(code / 100 == 1 || status == http::status::no_content ||
           status == http::status::not_modified);
}

void AppendResponseHead(const Response& res, unsigned version, bool keepAlive, std::string& out) {
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, res.result_int());
  out.push_back(' ');
  out.append(res.reason());
  out.append("\r\n");
  for (const auto& field : res) {
    if (!serverOwned(field)) appendField(out, field.name_string(), field.value());
  }
  appendField(out, "Date", HttpDateNow());
  if (BodyAllowed(res.result())) {
    out.append("Content-Length: ");
    appendNumber(out, res.body().size());
    out.append("\r\n");
  }
  // HTTP/1.0 closes by default and HTTP/1.1 keeps the connection open, so the field is written
  // only when keepAlive departs from that.
  if (version == 10 && keepAlive) appendField(out, "Connection", "keep-alive");
  if (version != 10 && !keepAlive) appendField(out, "Connection", "close");
  out.append("\r\n");
}

}  // namespace zeve::net::detail
