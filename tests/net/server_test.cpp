/*
 * Exercises the HTTP server over real loopback connections: routing, keep-alive, time-outs, size
 * limits, listening and shutdown. HttpClient sends the well-formed requests, while RawConnection
 * serves where a test needs partial or malformed input, or must watch one particular connection.
 * Handlers run on the server's threads, so what they share with the test body is atomic, guarded
 * by a mutex or published through an atomic. Such state is declared before the server that uses
 * it, so that it is destroyed after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/http_client.hpp"
#include "net/server.hpp"
#include "net_test_support.hpp"

namespace zeve::net {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::StartServer;
using testing::TestOptions;
namespace asio = boost::asio;

Handler Reply(std::string body) {
  // The coroutine reads body from the lambda object, not from its own frame, so the stored handler
  // must outlive every request running through it. The reply gets a copy, which lets one handler
  // answer many requests.
  return [body](Request&) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", body);
  };
}

// Waits on the request's executor until the flag is set (polling keeps the test simple).
asio::awaitable<void> waitFor(const std::atomic<bool>& flag, asio::any_io_executor ex) {
  asio::steady_timer timer(ex);
  while (!flag.load()) {
    // Setting the expiry again re-arms the timer for each round. Awaiting it suspends the handler
    // and frees the thread for other connections, which a sleep would not do.
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Blocking counterpart of waitFor for the test's own thread. It gives up after 4000 rounds of 5
// ms, about 20 s. A failed ASSERT here returns from this helper only; the calling test carries on.
void waitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 4000 && !flag.load(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(flag.load());
}

TEST(Server, RoutesExactPathsForAnyMethod) {
  Router router;
  ASSERT_TRUE(router.Handle("/health", [](Request& req) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain",
                           "health " + std::string(req.methodString()) + " " + req.rawQuery);
  }));
  ASSERT_TRUE(router.Handle("/v1/players", Reply("players")));
  EXPECT_FALSE(router.Handle("/v1/players", Reply("again")));  // registered once only
  auto t = StartServer(std::move(router));
  HttpClient client;

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // Matching is exact on the decoded path: %70 is "p", so /v1/%70layers finds /v1/players, while a
  // trailing slash, a longer or shorter path and other letter case all miss. The query is left out
  // of the match and reaches the handler undecoded, as y=%20 shows.
  const Case cases[] = {
      {"GET", "/health", 200, "health GET "},
      {"HEAD", "/health", 200, ""},  // no body on the wire: the next calls reuse the connection
      {"POST", "/health", 200, "health POST "},
      {"DELETE", "/health?x=1&y=%20", 200, "health DELETE x=1&y=%20"},
      {"PATCH", "/v1/players", 200, "players"},
      {"GET", "/v1/%70layers", 200, "players"},
      {"GET", "/v1/players/", 404, "404 page not found\n"},
      {"GET", "/v1/players/extra", 404, "404 page not found\n"},
      {"GET", "/v1", 404, "404 page not found\n"},
      {"GET", "/HEALTH", 404, "404 page not found\n"},
      {"POST", "/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = client.Do({c.method, t.Url(c.target), {}, ""});
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res->Header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_FALSE(res->Header("Date").empty());
  }
}

TEST(Server, LargeRepliesAndBodilessStatusesKeepTheConnectionInStep) {
  // 8 MiB cannot go out in one non-blocking write: the rest is written asynchronously.
  std::string large(8 << 20, 'x');
  // Marks the start of each 4096-byte block with a letter that changes from block to block: 'a' at
  // 0, then 'o' at 4096, since 4096 % 26 is 14. A run of equal bytes would hide blocks that were
  // swapped or sent twice.
  for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + i % 26);
  Router router;
  ASSERT_TRUE(router.Handle("/large", Reply(large)));
  // A body on a 204 must not reach the wire: the client would read it as the next reply.
  ASSERT_TRUE(router.Handle("/none", [](Request&) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::no_content, "text/plain", "not sent");
  }));
  ASSERT_TRUE(router.Handle("/small", Reply("small")));
  auto t = StartServer(std::move(router));

  RawConnection conn(t.port);
  ASSERT_TRUE(conn.connected());
  // Each kind of reply is followed by another on the same connection, so a stray or missing byte
  // in one breaks the parsing of the next.
  for (const char* path : {"/large", "/none", "/small", "/large", "/small"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(conn.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res.has_value());
    if (std::string_view(path) == "/large") {
      EXPECT_EQ(res->result_int(), 200);
      EXPECT_TRUE(res->body() == large);
    } else if (std::string_view(path) == "/none") {
      EXPECT_EQ(res->result_int(), 204);
      EXPECT_TRUE(res->body().empty());
      EXPECT_EQ(res->count(http::field::content_length), 0u);
    } else {
      EXPECT_EQ(res->body(), "small");
    }
    // Nothing may be left over after a reply. The text given to the 204 would show up here,
    // because the parser ends such a reply at its header.
    EXPECT_EQ(conn.pending(), "");
  }
}

TEST(Server, HandlerSeesRemoteAddressAndBody) {
  Router router;
  ASSERT_TRUE(router.Handle("/echo", [](Request& req) -> asio::awaitable<Response> {
    co_return MakeResponse(
        http::status::ok, "text/plain",
        req.remote.address().to_string() + "|" + std::string(req.Header("X-A")) + "|" + req.body());
  }));
  auto t = StartServer(std::move(router));
  auto res = HttpClient().Do({"POST", t.Url("/echo"), {{"X-A", "b"}}, "payload"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "127.0.0.1|b|payload");
}

TEST(Server, HandlerExceptionBecomes500AndIsReported) {
  std::mutex mu;
  std::string reported;
  ServerOptions options = TestOptions();
  // Called on a server thread, hence the lock around the string that the test reads later.
  options.onError = [&](const Error& e) {
    std::lock_guard lock(mu);
    reported = e.message();
  };
  Router router;
  ASSERT_TRUE(router.Handle("/boom", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("kaput");
    // Never reached, but the co_return makes the lambda a coroutine. Without it the exception
    // would leave the call itself, not the awaited handler.
    co_return MakeResponse(http::status::ok, "text/plain", "unreachable");
  }));
  auto t = StartServer(std::move(router), options);
  auto res = HttpClient().Do({"GET", t.Url("/boom"), {}, ""});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "500 Internal Server Error\n");
  // The lock is declared after the server and so is released before the server is destroyed; a
  // late onError call could otherwise wait on it.
  std::lock_guard lock(mu);
  EXPECT_NE(reported.find("/boom"), std::string::npos) << reported;
  EXPECT_NE(reported.find("kaput"), std::string::npos) << reported;
}

TEST(Server, KeepsConnectionsAliveAcrossRequests) {
  Router router;
  ASSERT_TRUE(router.Handle("/port", [](Request& req) -> asio::awaitable<Response> {
    // The client's port as the server sees it identifies the connection: the same number in each
    // reply means the same TCP connection.
    co_return MakeResponse(http::status::ok, "text/plain", std::to_string(req.remote.port()));
  }));
  auto t = StartServer(std::move(router));
  RawConnection conn(t.port);
  ASSERT_TRUE(conn.connected());

  std::string firstPort;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conn.Send("GET /port HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->keep_alive());
    if (i == 0) firstPort = res->body();
    EXPECT_EQ(res->body(), firstPort);
  }
  // Pipelined requests are answered in order on the same connection.
  ASSERT_TRUE(
      conn.Send("GET /port HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The first read may already bring in both replies; ReadResponse leaves the second in pending()
  // for the next call. The differing statuses, 200 and 404, show the order.
  auto a = conn.ReadResponse();
  auto b = conn.ReadResponse();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->result_int(), 200);
  EXPECT_EQ(b->result_int(), 404);
  // Connection: close is honoured.
  ASSERT_TRUE(conn.Send("GET /port HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto last = conn.ReadResponse();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->keep_alive());
  EXPECT_TRUE(conn.WaitForClose());
}

// HTTP/1.0 closes after a reply by default. The first block checks that default, the second sends
// two requests on one connection, where the second answer proves that the connection really stayed
// open and was not just announced as such.
TEST(Server, Http10KeepsAliveOnlyWhenAsked) {
  Router router;
  ASSERT_TRUE(router.Handle("/health", Reply("ok")));
  auto t = StartServer(std::move(router));

  {
    RawConnection conn(t.port);
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.0\r\n\r\n"));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->version(), 10u);
    EXPECT_EQ(res->body(), "ok");
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(conn.WaitForClose());
  }
  {
    RawConnection conn(t.port);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(conn.Send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
      auto res = conn.ReadResponse();
      ASSERT_TRUE(res) << "request " << i;
      EXPECT_EQ(res->version(), 10u);
      EXPECT_TRUE(res->keep_alive());
      EXPECT_EQ((*res)[http::field::connection], "keep-alive");
    }
  }
}

// Feeds `drip` every few milliseconds after `head` until the server closes the connection.
// Returns whether it closed (instead of the test's own bound running out) and with no reply.
bool dripUntilClosed(std::uint16_t port, std::string_view head, std::string_view drip) {
  RawConnection conn(port);
  if (!conn.connected() || !conn.Send(head)) return false;
  std::atomic<bool> closed{false};
  // Reading and sending must overlap, as the close can come at any moment during the drip. The two
  // threads share only the descriptor, since Send does not touch the received bytes.
  std::thread reader([&] { closed = conn.WaitForClose(); });
  // 2000 rounds of 5 ms make at least 10 s, far beyond the 200 and 300 ms limits under test. An
  // empty drip sends nothing and Send still returns true, so that case simply waits.
  for (int i = 0; i < 2000 && !closed.load(); ++i) {
    if (!conn.Send(drip)) break;
    std::this_thread::sleep_for(5ms);
  }
  // Join first: the reader appends to pending() without a lock. If the server never closes, the
  // socket's guard time ends the reader, so the join returns.
  reader.join();
  return closed.load() && conn.pending().empty();
}

TEST(Server, CutsOffSlowClients) {
  Router router;
  ASSERT_TRUE(router.Handle("/upload", Reply("ok")));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*shorten)(ServerOptions&);
    const char* head;
    const char* drip;
  };
  // The drip keeps the connection active, so a limit on silence alone would never fire; the limit
  // has to cover the whole header or body. At one byte every 5 ms the 100000-byte body would take
  // over 500 s, so it cannot complete before the time-out.
  const Case cases[] = {
      {"headers trickling in", [](ServerOptions& o) { o.readHeaderTimeout = 200ms; },
       "GET /upload HTTP/1.1\r\n", "X-Slow: y\r\n"},
      {"body trickling in", [](ServerOptions& o) { o.readTimeout = 300ms; },
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "z"},
      {"nothing sent", [](ServerOptions& o) { o.readHeaderTimeout = 200ms; }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh options for each case, so that just one time-out is shortened and the close can be put
    // down to it.
    ServerOptions options = TestOptions();
    c.shorten(options);
    Router r;
    ASSERT_TRUE(r.Handle("/upload", Reply("ok")));
    auto t = StartServer(std::move(r), options);
    EXPECT_TRUE(dripUntilClosed(t.port, c.head, c.drip));
  }
}

TEST(Server, GivesUpOnAClientThatStopsReading) {
  ServerOptions options = TestOptions();
  options.writeTimeout = 200ms;
  constexpr std::size_t kReplySize = 32 << 20;  // far more than the socket buffers hold
  Router router;
  ASSERT_TRUE(router.Handle("/big", Reply(std::string(kReplySize, 'x'))));
  auto t = StartServer(std::move(router), options);
  RawConnection conn(t.port);
  ASSERT_TRUE(conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The server's writes stall once the socket buffers on both sides are full. One second is five
  // times the 200 ms limit.
  std::this_thread::sleep_for(1s);  // not reading, well past the write time-out
  // Reading starts only now: it first drains what the buffers still hold, then meets the close.
  // Receiving less than the full reply shows that the server gave up partway.
  EXPECT_TRUE(conn.WaitForClose());
  EXPECT_LT(conn.pending().size(), kReplySize);
}

TEST(Server, ClosesIdleKeptAliveConnection) {
  ServerOptions options = TestOptions();
  options.idleTimeout = 200ms;
  Router router;
  ASSERT_TRUE(router.Handle("/health", Reply("ok")));
  auto t = StartServer(std::move(router), options);
  RawConnection conn(t.port);
  ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = conn.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->keep_alive());
  // The request is complete and the reply read, so of the time-outs only the idle one, set to 200
  // ms, is short enough to end the connection before the client's guard time.
  EXPECT_TRUE(conn.WaitForClose());
}

TEST(Server, LimitsHeaderBlock) {
  ServerOptions options = TestOptions();
  options.maxHeaderBytes = 4096;
  Router router;
  ASSERT_TRUE(router.Handle("/health", Reply("ok")));
  auto t = StartServer(std::move(router), options);
  // The limit covers the whole block, not just X-Big. With 3000 letters the block is 3042 bytes
  // and fits in 4096; 8000 and 200000 exceed it, the last by far more than a single read is likely
  // to bring.
  for (std::size_t size : {3000u, 8000u, 200000u}) {
    SCOPED_TRACE(size);
    RawConnection conn(t.port);
    ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(size, 'a') +
                          "\r\n\r\n"));
    // The refusal must arrive although the client may still be sending. Closing a socket with
    // unread input resets the connection, which can cost the client a reply it has not read yet.
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    if (size < options.maxHeaderBytes) {
      EXPECT_EQ(res->result_int(), 200);
    } else {
      EXPECT_EQ(res->result_int(), 431);
      EXPECT_EQ(res->body(), "431 Request Header Fields Too Large\n");
      EXPECT_FALSE(res->keep_alive());
      EXPECT_TRUE(conn.WaitForClose());
    }
  }
}

TEST(Server, MalformedRequestGets400) {
  Router router;
  ASSERT_TRUE(router.Handle("/health", Reply("ok")));
  auto t = StartServer(std::move(router));
  // The first request has no valid request line. The second is well framed but its target holds
  // %zz, which is not a valid percent escape. Both get a reply before the close.
  for (const char* request : {"NOT HTTP AT ALL\r\n\r\n", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    SCOPED_TRACE(request);
    RawConnection conn(t.port);
    ASSERT_TRUE(conn.Send(request));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 400);
    EXPECT_TRUE(conn.WaitForClose());
  }
}

TEST(Server, AppliesBodyLimitPerRoute) {
  std::atomic<bool> customSawFlag{false};
  Router router;
  auto echoSize = [](Request& req) -> asio::awaitable<Response> {
    co_return MakeResponse(http::status::ok, "text/plain", std::to_string(req.body().size()));
  };
  // The limit is inclusive: 16 bytes pass and 17 are refused.
  ASSERT_TRUE(router.Handle("/limited", echoSize, {.maxBody = 16}));
  ASSERT_TRUE(router.Handle(
      "/custom", echoSize,
      {.maxBody = 16, .onBodyTooLarge = [&](Request& req) -> asio::awaitable<Response> {
         // Stores both conditions in one flag: the request is marked as too large, and none of its
         // body is handed over. The flag is checked after the table has run, as the reply alone
         // would not show it.
         customSawFlag = req.bodyTooLarge && req.body().empty();
         co_return MakeResponse(http::status::bad_request, "application/json",
                                "{\"error\":\"error\",\"code\":\"INVALID_JSON\"}\n");
       }}));
  ASSERT_TRUE(router.Handle("/open", echoSize));
  auto t = StartServer(std::move(router));
  HttpClient client;

  struct Case {
    const char* path;
    std::size_t size;
    int status;
    std::string body;
  };
  // A route without its own handler for oversized bodies answers 413; /custom replaces that with
  // its own 400. /open sets no limit of its own and still takes 5 MiB, or 5242880 bytes.
  const Case cases[] = {
      {"/limited", 16, 200, "16"},
      {"/limited", 17, 413, "413 Request Entity Too Large\n"},
      {"/limited", 2 << 20, 413, "413 Request Entity Too Large\n"},
      {"/custom", 17, 400, "{\"error\":\"error\",\"code\":\"INVALID_JSON\"}\n"},
      {"/open", 5 << 20, 200, std::to_string(5 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size));
    auto res = client.Do({"POST", t.Url(c.path), {}, std::string(c.size, 'b')});
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  EXPECT_TRUE(customSawFlag.load());

  // A chunked body has no length up front: the limit applies while reading it.
  RawConnection conn(t.port);
  // Chunk sizes are hexadecimal, so "10" is 16 bytes. The first chunk just reaches the limit and
  // the second brings the total to 32, which is over it.
  ASSERT_TRUE(
      conn.Send("POST /limited HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "10\r\n0123456789abcdef\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n"));
  auto res = conn.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 413);
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(conn.WaitForClose());
}

TEST(Server, ReportsListenErrors) {
  asio::io_context ioc;
  // Binds and listens on a port the OS picks and holds it for the whole test, so that the first
  // case finds it in use.
  asio::ip::tcp::acceptor taken(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  struct Case {
    const char* host;
    std::uint16_t port;
    std::string expected;
  };
  const Case cases[] = {
      {"127.0.0.1", port, "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: "},
      {"192.0.2.1", 0, "listen tcp 192.0.2.1:0: bind: "},  // not an address of this machine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Router router;
    ASSERT_TRUE(router.Handle("/health", Reply("ok")));
    Server server(std::move(router), TestOptions());
    auto started = server.Start(c.host, c.port);
    ASSERT_FALSE(started);
    // rfind with position 0 tests for a prefix. The system's own error text after "bind: " differs
    // between platforms and is left out.
    EXPECT_EQ(started.error().message().rfind(c.expected, 0), 0u) << started.error().message();
    EXPECT_TRUE(server.Shutdown(1s));  // nothing to stop
  }
}

TEST(Server, ListensOnTheConfiguredHost) {
  for (const char* host : {"127.0.0.1", "localhost", "", "::1", "[::1]"}) {
    SCOPED_TRACE(host);
    Router router;
    ASSERT_TRUE(router.Handle("/health", Reply("ok")));
    Server server(std::move(router), TestOptions());
    auto started = server.Start(host, 0);
    // Of these hosts only the IPv6 literals contain a colon. They alone may be skipped when Start
    // fails; the others must listen and are reached through 127.0.0.1. A URL needs the brackets
    // around an IPv6 address, whichever form Start was given.
    const bool v6Only = std::string_view(host).find(':') != std::string_view::npos;
    if (!started && v6Only) continue;  // no IPv6 loopback on this machine
    ASSERT_TRUE(started) << started.error().message();
    const std::string authority = v6Only ? "[::1]" : "127.0.0.1";
    auto res = HttpClient().Do(
        {"GET", "http://" + authority + ":" + std::to_string(server.Port()) + "/health", {}, ""});
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->body, "ok");
    EXPECT_TRUE(server.Shutdown(1s));
  }
}

TEST(Server, ShutdownFinishesRequestsInFlight) {
  std::atomic<bool> entered{false}, release{false};
  Router router;
  ASSERT_TRUE(router.Handle("/slow", [&](Request& req) -> asio::awaitable<Response> {
    entered = true;
    co_await waitFor(release, req.executor);
    co_return MakeResponse(http::status::ok, "text/plain", "finished");
  }));
  ASSERT_TRUE(router.Handle("/health", Reply("ok")));
  auto t = StartServer(std::move(router));

  RawConnection idle(t.port);
  // One finished request turns this into an idle kept-alive connection, the kind Shutdown should
  // close at once.
  ASSERT_TRUE(idle.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.ReadResponse());

  auto inFlight = std::async(std::launch::async, [&] {
    return HttpClient().Do({"GET", t.Url("/slow"), {}, ""});
  });
  // Shutdown may start only after the handler has been entered; otherwise the request might not be
  // in flight yet and could be turned away.
  waitUntil(entered);
  // Shutdown blocks until the slow request ends, and this thread has to release that request, so
  // it runs on another one.
  auto shutdown = std::async(std::launch::async, [&] { return t.server->Shutdown(20s); });

  // The idle connection is closed while the request is still running...
  EXPECT_TRUE(idle.WaitForClose());
  // A zero wait only polls: timeout means that the call has not finished.
  EXPECT_EQ(inFlight.wait_for(0s), std::future_status::timeout);
  // ...which then completes, on a connection that closes after it.
  release = true;
  auto res = inFlight.get();
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "finished");
  EXPECT_EQ(res->Header("Connection"), "close");
  EXPECT_TRUE(shutdown.get());
  // A new connection must now fail, as nothing listens on the port any more.
  EXPECT_FALSE(RawConnection(t.port).connected());
}

TEST(Server, ShutdownCancelsHandlersPastTheDeadline) {
  // The slow upstream a handler waits on through the async client.
  Router upstreamRoutes;
  std::atomic<bool> upstreamReached{false};
  ASSERT_TRUE(upstreamRoutes.Handle("/hang", [&](Request& req) -> asio::awaitable<Response> {
    upstreamReached = true;
    // An hour stands for never: the handler ends only by being cut off.
    asio::steady_timer timer(req.executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    co_return MakeResponse(http::status::ok, "text/plain", "late");
  }));
  auto upstream = StartServer(std::move(upstreamRoutes));
  const std::string upstreamUrl = upstream.Url("/hang");

  struct Probe {
    std::atomic<bool> entered{false}, ended{false};
    // Not atomic, yet readable from the test: the handler writes it before EndMark sets ended, and
    // the test reads it after seeing ended as true.
    std::optional<ErrorCode> clientError;  // nullopt: no error
  };
  // Sets the flag from a destructor, so it is recorded whether the handler returns, throws or has
  // its suspended coroutine destroyed.
  struct EndMark {
    Probe& probe;
    ~EndMark() { probe.ended = true; }
  };
  using Body = std::function<asio::awaitable<void>(Request&, Probe&)>;
  const std::pair<const char*, Body> cases[] = {
      {"awaiting a timer",
       [](Request& req, Probe&) -> asio::awaitable<void> {
         asio::steady_timer timer(req.executor, 1h);
         co_await timer.async_wait(asio::use_awaitable);
       }},
      {"awaiting the async client",
       [upstreamUrl](Request&, Probe& probe) -> asio::awaitable<void> {
         // The temporary client lives until the whole co_await expression is done, so it outlasts
         // the suspension.
         auto res = co_await HttpClient().AsyncDo({"GET", upstreamUrl, {}, ""});
         if (!res) probe.clientError = res.error().code();
       }},
      {"blocking its thread past the deadline",
       [](Request&, Probe&) -> asio::awaitable<void> {
         // Cancellation cannot interrupt a blocked thread. Shutdown, given 20 ms, must still wait
         // out the 300 ms here before it returns.
         std::this_thread::sleep_for(300ms);
         co_return;
       }},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    Probe probe;
    Router router;
    ASSERT_TRUE(router.Handle("/work", [&](Request& req) -> asio::awaitable<Response> {
      // Declared first, so it is destroyed last of the handler's locals and ended stays false
      // while any of the work is still alive.
      EndMark mark{probe};
      probe.entered = true;
      co_await body(req, probe);
      co_return MakeResponse(http::status::ok, "text/plain", "done");
    }));
    auto t = StartServer(std::move(router));
    // Do blocks until the reply or the close, so it needs a thread of its own while this one calls
    // Shutdown.
    auto call = std::async(std::launch::async, [&] {
      return HttpClient().Do({"GET", t.Url("/work"), {}, ""});
    });
    waitUntil(probe.entered);
    // The call must be under way upstream, or the stop below would find nothing to cut off.
    if (std::string(name) == "awaiting the async client") waitUntil(upstreamReached);
    auto status = t.server->Shutdown(20ms);
    // Whatever the outcome, no handler may still be running once Shutdown has returned.
    EXPECT_TRUE(probe.ended.load());
    // The two suspended handlers can be cancelled, so Shutdown reports a time-out and the client
    // gets no reply. For the blocking one the outcome is left open, and only the end of the call
    // is awaited.
    if (std::string(name) != "blocking its thread past the deadline") {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().Is(errc::kTimeout));
      EXPECT_FALSE(call.get());  // the connection closed without a reply
    } else {
      call.wait();
    }
    if (std::string(name) == "awaiting the async client") {
      EXPECT_EQ(probe.clientError, errc::kCanceled);
    }
  }
  EXPECT_FALSE(upstream.server->Shutdown(0ms));  // its handler was still waiting: cut off
}

}  // namespace
}  // namespace zeve::net
