// What a hostile client can make the server spend: refused uploads are never read, an announced
// length reserves nothing, and connections stay under their cap with idle ones shed first.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "edge_api/routes.hpp"
#include "net/descriptor_limit.hpp"
#include "net/growing_body.hpp"
#include "net/server.hpp"
#include "net_test_support.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace zeve::net {
namespace {

using testing::RawConnection;
using testing::StartServer;
namespace asio = boost::asio;

Handler countingHandler(std::atomic<int>& calls) {
  return [&calls](Request& req) -> asio::awaitable<Response> {
    ++calls;
    co_return MakeResponse(http::status::ok, "text/plain", std::to_string(req.body().size()));
  };
}

// The node's edge-token guard on one route.
struct GuardedNode {
  GuardedNode() {
    cfg.Instance.Tokens.Store(config::TokenPair{.ApiToken = "secret-token"});
    Router router;
    EXPECT_TRUE(router.Add({edge_api::GuardRow(
        cfg, {http::verb::post, "/v1/logs/batch", BodyLimit::Bytes(edge_api::kGuardedBodyLimit),
              countingHandler(calls)})}));
    server = StartServer(std::move(router));
  }
  config::Config cfg;
  std::atomic<int> calls{0};
  testing::TestServer server;
};

// A gigabyte announced, with "100 Continue" asked for, and not one byte of it sent: the guard
// answers from the header block and closes; nothing was waited for, nothing was continued.
TEST(HostileClient, EdgeTokenIsCheckedBeforeTheBody) {
  GuardedNode node;
  struct Case {
    std::string tokenHeader;
    std::string code;
  };
  const Case cases[] = {
      {"", "MISSING_TOKEN"},
      {"X-Zeve-Token: wrong-token\r\n", "INVALID_TOKEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RawConnection conn(node.server.port);
    ASSERT_TRUE(conn.Send("POST /v1/logs/batch HTTP/1.1\r\nHost: x\r\n" + c.tokenHeader +
                          "Content-Length: 1073741824\r\nExpect: 100-continue\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 401);
    EXPECT_NE(res->body().find(c.code), std::string::npos) << res->body();
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(conn.WaitForClose());
  }
  EXPECT_EQ(node.calls.load(), 0);
}

// A caller with the token gets the "100 Continue" and its body read; past the import limit it
// gets 413 without the body being read.
TEST(HostileClient, TokenHolderIsContinuedAndLimited) {
  GuardedNode node;
  RawConnection conn(node.server.port);
  ASSERT_TRUE(
      conn.Send("POST /v1/logs/batch HTTP/1.1\r\nHost: x\r\nX-Zeve-Token: secret-token\r\n"
                "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = conn.ReadResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100);
  ASSERT_TRUE(conn.Send("hello"));
  auto res = conn.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(res->body(), "5");

  RawConnection big(node.server.port);
  ASSERT_TRUE(
      big.Send("POST /v1/logs/batch HTTP/1.1\r\nHost: x\r\nX-Zeve-Token: secret-token\r\n"
               "Content-Length: " +
               std::to_string(edge_api::kGuardedBodyLimit + 1) + "\r\n\r\n"));
  auto refused = big.ReadResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413);
  EXPECT_NE(refused->body().find("BODY_TOO_LARGE"), std::string::npos) << refused->body();
  EXPECT_TRUE(big.WaitForClose());
  EXPECT_EQ(node.calls.load(), 1);
}

// The parser the server reads requests with: eight gigabytes announced, three bytes sent, and
// the body holds what came, not what was claimed.
TEST(HostileClient, AnnouncedLengthReservesNothing) {
  http::request_parser<detail::GrowingStringBody> parser;
  parser.body_limit(boost::none);
  const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 8589934592\r\n\r\nabc";
  boost::system::error_code ec;
  std::size_t used = parser.put(asio::buffer(head), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(parser.is_header_done());
  used += parser.put(asio::buffer(head.substr(used)), ec);
  EXPECT_EQ(used, head.size());
  EXPECT_EQ(parser.get().body(), "abc");
  EXPECT_LT(parser.get().body().capacity(), std::size_t{1} << 20);
}

ServerOptions withCap(std::size_t cap) {
  ServerOptions options = testing::TestOptions();
  options.threads = 1;
  options.maxConnections = cap;
  return options;
}

// Near the cap, a newcomer makes the server close the connection that waits longest for a
// request: one kept alive after its reply, or one still trickling in its header block.
TEST(HostileClient, IdleConnectionIsShedForANewcomer) {
  struct Case {
    const char* name;
    bool keptAlive;
  };
  const Case cases[] = {{"kept alive", true}, {"header block incomplete", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    Router router;
    ASSERT_TRUE(router.Handle("/x", countingHandler(calls)));
    auto t = StartServer(std::move(router), withCap(2));

    RawConnection idle(t.port);
    if (c.keptAlive) {
      ASSERT_TRUE(idle.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_TRUE(idle.ReadResponse());  // kept alive, now waiting for its next request
    } else {
      ASSERT_TRUE(idle.Send("GET /x HTTP/1.1\r\nHost: x\r\n"));
    }

    RawConnection newcomer(t.port);
    ASSERT_TRUE(newcomer.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto res = newcomer.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_TRUE(idle.WaitForClose());
    EXPECT_EQ(calls.load(), c.keptAlive ? 2 : 1);
  }
}

// At the cap, with every connection busy in its handler, a newcomer is refused with 503 and
// closed; the busy ones are left alone.
TEST(HostileClient, ConnectionsPastTheCapAreRefused) {
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  Router router;
  ASSERT_TRUE(router.Handle("/hold", [&](Request& req) -> asio::awaitable<Response> {
    ++entered;
    asio::steady_timer timer(req.executor);
    while (!release.load()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return MakeResponse(http::status::ok, "text/plain", "done");
  }));
  auto t = StartServer(std::move(router), withCap(2));

  auto waitEntered = [&](int n) {
    for (int i = 0; i < 4000 && entered.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(entered.load(), n);
  };
  RawConnection busy1(t.port);
  ASSERT_TRUE(busy1.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  waitEntered(1);
  RawConnection busy2(t.port);
  ASSERT_TRUE(busy2.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  waitEntered(2);

  RawConnection refused(t.port);
  auto res = refused.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 503);
  EXPECT_TRUE(refused.WaitForClose());

  release = true;
  for (RawConnection* conn : {&busy1, &busy2}) {
    auto done = conn->ReadResponse();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result_int(), 200);
  }
}

TEST(HostileClient, ConnectionCapKeepsADescriptorReserve) {
  struct Case {
    std::size_t limit;
    std::size_t cap;
  };
  const Case cases[] = {
      {1024, 768},  // a quarter kept back
      {256, 128},   // at least 128 kept back
      {100, 16},    // a tiny limit still serves a few
      {65536, 49152},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionCapFor(c.limit), c.cap) << c.limit;
    EXPECT_LE(ConnectionCapFor(c.limit) + DescriptorReserve(c.limit),
              std::max<std::size_t>(c.limit, 144));
  }
}

#ifndef _WIN32
TEST(HostileClient, SoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max <= 256) GTEST_SKIP() << "no room to lower";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(RaiseDescriptorLimit(), saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}
#endif

}  // namespace
}  // namespace zeve::net
