#include "api/bridge_text.hpp"

#include <gtest/gtest.h>

namespace zeve::api {
namespace {

TEST(BridgeText, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},
      {"\u00a0srv\u3000", "srv"},          // no-break space, ideographic space
      {"\u2003\u2028srv\u202f\u205f", "srv"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},  // letters outside ASCII stay
      {"\u200bsrv", "\u200bsrv"},          // zero-width space is not white space
      {"srv\xc2", "srv\xc2"},              // a broken sequence is not white space
      {"\x85srv", "\x85srv"},              // a lone continuation byte neither
      {std::string_view("\0srv", 4), std::string_view("\0srv", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(BridgeText, LowerCasesAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("MyServer-01_\u00c9"), "myserver-01_\u00c9");
}

}  // namespace
}  // namespace zeve::api
