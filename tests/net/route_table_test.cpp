// Route tables: a row cannot be written without its body limit, and the router takes every row
// with its limit and guard, in order.
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "net/router.hpp"

namespace zeve::net {
namespace {

// Whether a row with these members, and nothing else, builds.
template <typename Row>
concept RowWithoutLimit = requires(Handler h) {
  Row{.method = http::verb::get, .path = "/a", .handler = h};
};
template <typename Row>
concept RowWithLimit = requires(Handler h) {
  Row{.method = http::verb::get, .path = "/a", .maxBody = BodyLimit::Bytes(1), .handler = h};
};

static_assert(!std::is_default_constructible_v<BodyLimit>);
static_assert(!RowWithoutLimit<RouteRow>, "a route without a body limit must not build");
static_assert(RowWithLimit<RouteRow>);

Handler ok() {
  return [](Request&) -> boost::asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", "");
  };
}

TEST(RouteTable, RouterTakesEachRowWithItsLimitAndGuard) {
  Router router;
  HeaderCheck guard = [](const http::request_header<>&) -> std::optional<Response> {
    return std::nullopt;
  };
  ASSERT_TRUE(router.Add({
      {http::verb::get, "/a", BodyLimit::Unread(), ok()},
      {http::verb::post, "/b", BodyLimit::Bytes(16), ok(), guard, ok()},
  }));
  ASSERT_EQ(router.Paths(), (std::vector<std::string>{"/a", "/b"}));
  const Route* a = router.Find("/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->options.maxBody, kUnreadBodyLimit);
  EXPECT_FALSE(a->options.checkHeaders);
  const Route* b = router.Find("/b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->options.maxBody, 16u);
  EXPECT_TRUE(b->options.checkHeaders);
  EXPECT_TRUE(b->options.onBodyTooLarge);
  EXPECT_EQ(b->index, 1u);

  // A path a table names twice is refused.
  auto again = router.Add({{http::verb::get, "/a", BodyLimit::Bytes(1), ok()}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(errc::kConflict));
}

}  // namespace
}  // namespace zeve::net
