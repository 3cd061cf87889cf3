// The validation request the node sends to the backend and how it reads the reply.
#include <gtest/gtest.h>

#include "bridge/auth.hpp"

namespace zeve::bridge {
namespace {

// Checks the finished request without sending it: how the base URL, its query and the server id
// combine, and that the key travels in a header and not in the URL.
TEST(BridgeAuthRequest, BuildsTheValidationCall) {
  struct Case {
    const char* backendUrl;
    const char* serverId;
    const char* wantUrl;
  };
  // In the id "gmod-a b&c=d/\xc3\xa9~" the blank becomes "+", "&" becomes %26, "=" becomes %3D,
  // "/" becomes %2F and the two bytes of the accented letter become %C3%A9, while "~" stays.
  // Escaping "&" and "=" keeps an id from adding query parameters of its own.
  const Case cases[] = {
      {"http://backend:4000", "srv", "http://backend:4000/v1/bridge/ingest-url?serverId=srv"},
      {"  https://b.example/  ", "srv", "https://b.example/v1/bridge/ingest-url?serverId=srv"},
      {"https://b.example/api///", "srv",
       "https://b.example/api/v1/bridge/ingest-url?serverId=srv"},
      // The base query stays (sorted), an old serverId is replaced, the fragment dropped.
      {"https://b.example/api//?z=1&a=2&serverId=old#frag", "srv",
       "https://b.example/api/v1/bridge/ingest-url?a=2&serverId=srv&z=1"},
      // Query values are decoded ("+" is a blank) and form-encoded again.
      {"http://b/?q=a+b&r=x%2By&flag", "srv",
       "http://b/v1/bridge/ingest-url?flag=&q=a+b&r=x%2By&serverId=srv"},
      // Repeated keys keep their order.
      {"http://b/?k=2&k=1", "srv", "http://b/v1/bridge/ingest-url?k=2&k=1&serverId=srv"},
      {"HTTP://b", "gmod-a b&c=d/\xc3\xa9~",
       "HTTP://b/v1/bridge/ingest-url?serverId=gmod-a+b%26c%3Dd%2F%C3%A9~"},
      // The server id goes out as given; trimming is the caller's business.
      {"http://b", " srv", "http://b/v1/bridge/ingest-url?serverId=+srv"},
  };
  for (const auto& c : cases) {
    auto request = BuildBridgeAuthRequest(c.backendUrl, c.serverId, "the key");
    ASSERT_TRUE(request.has_value()) << c.backendUrl << ": " << request.error().message();
    EXPECT_EQ(request->url, c.wantUrl) << c.backendUrl;
    EXPECT_EQ(request->method, "GET");
    EXPECT_TRUE(request->body.empty());
    // Exactly one header is set, and the key's value goes out as given, blank included.
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0].first, "X-API-Key");
    EXPECT_EQ(request->headers[0].second, "the key");
    EXPECT_EQ(request->timeout, std::chrono::seconds(4));
  }
}

TEST(BridgeAuthRequest, RefusesWhatCannotBeSent) {
  struct Case {
    const char* backendUrl;
    // A string_view because one key contains a NUL byte: its explicit length of 3 takes in "k",
    // the NUL and "x", where a plain C string would end after "k".
    std::string_view apiKey;
    const char* wantPrefix;
  };
  // "  ///  " trims down to nothing, so it counts as missing and not as invalid. "backend.example"
  // has no scheme at all, hence the empty quotes in its message. A key with a line break is
  // refused because it would otherwise begin a new header line.
  const Case cases[] = {
      {"", "k", "missing backend base url"},
      {"  ///  ", "k", "missing backend base url"},
      {"http://[::1", "k", "invalid backend url: "},
      {"http://b/a b", "k", "invalid backend url: "},
      {"ftp://b", "k", "unsupported protocol scheme \"ftp\""},
      {"backend.example", "k", "unsupported protocol scheme \"\""},
      {"http:", "k", "no host in backend url"},
      {"http://b", "k\r\nX-Injected: 1", "invalid header field value for \"X-API-Key\""},
      {"http://b", std::string_view("k\0x", 3), "invalid header field value"},
  };
  for (const auto& c : cases) {
    auto request = BuildBridgeAuthRequest(c.backendUrl, "srv", c.apiKey);
    ASSERT_FALSE(request.has_value()) << c.backendUrl << " gave " << request->url;
    // Only the start is compared, as some messages go on with details after the prefix.
    EXPECT_TRUE(request.error().message().starts_with(c.wantPrefix))
        << c.backendUrl << ": " << request.error().message();
  }
}

TEST(BridgeAuthRequest, BaseUrlIsTrimmedWithoutTrailingSlashes) {
  EXPECT_EQ(BridgeBaseUrl("  https://b.example/api//  "), "https://b.example/api");
  // The trimming works on the text as a whole and not on the path alone, so a slash that ends the
  // query is removed too.
  EXPECT_EQ(BridgeBaseUrl("https://b.example/?q=1/"), "https://b.example/?q=1");
  EXPECT_EQ(BridgeBaseUrl(" / "), "");
}

// Separates a clear no from no usable answer: kRejected is a verdict, while an error means the
// reply settled nothing about the server id.
TEST(BridgeAuthReply, DecidesFromStatusAndBody) {
  struct Case {
    int status;
    const char* body;
    const char* serverId;
    std::optional<BridgeAuthVerdict> want;  // nullopt: an error
    const char* wantError;
  };
  using enum BridgeAuthVerdict;
  // Field names match in any letter case, but the id must match exactly once blanks around the
  // reply's value are trimmed. A missing or null field means rejected, whereas a field of the
  // wrong type is an error. A 401 is rejected even with a confirming body, and a 403 with that
  // same body is an error.
  const Case cases[] = {
      {200, R"({"ok":true,"serverId":"srv"})", "srv", kConfirmed, ""},
      {200, R"({"ok":true,"serverId":"  srv\n"})", "srv", kConfirmed, ""},
      {200, R"({"OK":true,"ServerID":"srv","extra":[1,2]})", "srv", kConfirmed, ""},
      {200, R"({"ok":true,"serverId":"srv"} and then some)", "srv", kConfirmed, ""},
      {200, R"({"ok":true,"serverId":"SRV"})", "srv", kRejected, ""},
      {200, R"({"ok":true,"serverId":"srv"})", " srv", kRejected, ""},  // S is not trimmed
      {200, R"({"ok":false,"serverId":"srv"})", "srv", kRejected, ""},
      {200, R"({"ok":true})", "srv", kRejected, ""},
      {200, R"({"serverId":"srv"})", "srv", kRejected, ""},
      {200, R"({"ok":null,"serverId":null})", "srv", kRejected, ""},
      {200, "null", "srv", kRejected, ""},
      {401, R"({"ok":true,"serverId":"srv"})", "srv", kRejected, ""},
      {401, "", "srv", kRejected, ""},
      {200, "", "srv", std::nullopt, "invalid backend response: "},
      {200, "{", "srv", std::nullopt, "invalid backend response: "},
      {200, R"({"ok":"true","serverId":"srv"})", "srv", std::nullopt, "invalid backend response: "},
      {200, R"({"ok":true,"serverId":7})", "srv", std::nullopt, "invalid backend response: "},
      {200, "[true]", "srv", std::nullopt, "invalid backend response: "},
      {500, "", "srv", std::nullopt, "backend validation failed: status=500"},
      {403, R"({"ok":true,"serverId":"srv"})", "srv", std::nullopt,
       "backend validation failed: status=403"},
      {302, "", "srv", std::nullopt, "backend validation failed: status=302"},
  };
  for (const auto& c : cases) {
    auto got = InterpretBridgeAuthReply(c.status, c.body, c.serverId);
    // This asks whether a verdict is expected at all, not which one; kRejected takes this branch
    // too.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.status << " " << c.body << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.status << " " << c.body;
    } else {
      ASSERT_FALSE(got.has_value()) << c.status << " " << c.body;
      EXPECT_TRUE(got.error().message().starts_with(c.wantError)) << got.error().message();
      // For other statuses the message is complete and must match in full. With status 200 the
      // listed text is only a prefix, followed by details of the parse failure.
      if (c.status != 200) {
        EXPECT_EQ(got.error().message(), c.wantError);
      }
    }
  }
}

}  // namespace
}  // namespace zeve::bridge
