/*
 * Checks the exact text AppendResponseHead writes: the status line, the handler's own fields, then
 * Date, Content-Length and, where the version's default does not already say it, Connection.
 * headWithoutDate swaps the changing Date value for a fixed mark, so the tests can compare whole
 * heads, field order included. Statuses that carry no body are checked separately.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "net/request.hpp"
#include "net/response_head.hpp"

namespace zeve::net::detail {
namespace {

// The head with the Date value (checked for its form) replaced by "<date>".
std::string headWithoutDate(const Response& res, unsigned version, bool keepAlive) {
  std::string head;
  AppendResponseHead(res, version, keepAlive, head);
  static const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} "
      "GMT\r\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(head, match, date)) << head;
  // Nothing to replace: the head goes back unchanged, so the caller's comparison shows it as well.
  if (match.empty()) return head;
  return match.prefix().str() + "Date: <date>\r\n" + match.suffix().str();
}

Response jsonReply(http::status status, std::string body) {
  return MakeResponse(status, "application/json", std::move(body));
}

TEST(ResponseHead, StatusLineFieldsAndConnectionByVersion) {
  struct Case {
    const char* name;
    unsigned version;
    bool keepAlive;
    const char* connectionLine;  // "" when the version's default says it
  };
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so only the two departures
  // from that need a line.
  const Case cases[] = {
      {"1.1 kept alive", 11, true, ""},
      {"1.1 closing", 11, false, "Connection: close\r\n"},
      {"1.0 kept alive", 10, true, "Connection: keep-alive\r\n"},
      {"1.0 closing", 10, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = jsonReply(http::status::ok, "{\"ok\":true}\n");
    res.set("X-Extra", "1");
    // The body is 11 characters plus a newline, hence Content-Length 12. The last "\r\n" is the
    // empty line that ends the head.
    const std::string expected = std::string(c.version == 10 ? "HTTP/1.0" : "HTTP/1.1") +
                                 " 200 OK\r\n"
                                 "Content-Type: application/json\r\n"
                                 "X-Extra: 1\r\n"
                                 "Date: <date>\r\n"
                                 "Content-Length: 12\r\n" +
                                 c.connectionLine + "\r\n";
    EXPECT_EQ(headWithoutDate(res, c.version, c.keepAlive), expected);
  }
}

// The handler's values contradict the reply, such as a length of 999 for the 3 bytes of "abc".
// Passed on, they would make a client misjudge where the reply ends.
TEST(ResponseHead, ServerOwnedFieldsOfTheHandlerAreReplaced) {
  Response res = jsonReply(http::status::not_found, "abc");
  res.set(http::field::content_length, "999");
  res.set(http::field::date, "yesterday");
  res.set(http::field::connection, "upgrade");
  res.set(http::field::transfer_encoding, "chunked");
  EXPECT_EQ(headWithoutDate(res, 11, true),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json\r\n"
            "Date: <date>\r\n"
            "Content-Length: 3\r\n"
            "\r\n");
}

TEST(ResponseHead, NoContentLengthOnRepliesWithoutBody) {
  for (auto status :
       {http::status::no_content, http::status::not_modified, http::status::continue_}) {
    SCOPED_TRACE(static_cast<int>(status));
    Response res{status, 11};
    std::string head = headWithoutDate(res, 11, true);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_FALSE(BodyAllowed(status));
  }
  EXPECT_TRUE(BodyAllowed(http::status::ok));
  EXPECT_TRUE(BodyAllowed(http::status::internal_server_error));
}

}  // namespace
}  // namespace zeve::net::detail
