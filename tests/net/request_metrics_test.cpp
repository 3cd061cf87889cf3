// The request metrics see every request the server answers, those it refuses before any route
// runs included: each case's reply is counted once, under its route and status.
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>

#include "metrics/http_metrics.hpp"
#include "net/server.hpp"
#include "net_test_support.hpp"

namespace zeve::net {
namespace {

using testing::RawConnection;
using testing::StartServer;

TEST(RequestMetrics, CountTheRefusalsOfTheServerItself) {
  Router router;
  ASSERT_TRUE(router.Handle("/echo", [](Request& req) -> boost::asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", req.body());
  }));
  auto observer = std::make_shared<metrics::HttpMetrics>(router.Paths());
  ServerOptions options = testing::TestOptions();
  options.maxHeaderBytes = 4096;
  options.observer = observer;
  auto t = StartServer(std::move(router), options);

  struct Case {
    const char* name;
    std::string request;
    const char* route;
    unsigned status;
  };
  const Case cases[] = {
      {"answered", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", "/echo", 200},
      {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", "other", 404},
      {"not HTTP", "NOT HTTP AT ALL\r\n\r\n", "other", 400},
      {"bad target", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "other", 400},
      {"unparsable body",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", "/echo",
       400},
      {"header block too large",
       "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", "other",
       431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = observer->Requests(c.route, c.status);
    RawConnection conn(t.port);
    ASSERT_TRUE(conn.Send(c.request));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    // Counted before the reply is written: no wait needed.
    EXPECT_EQ(observer->Requests(c.route, c.status) - before, 1u);
  }
}

}  // namespace
}  // namespace zeve::net
