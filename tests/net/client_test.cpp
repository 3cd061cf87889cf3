/*
 * Exercises HttpClient end to end: a test starts a server, sends requests to its URLs and checks
 * the Result that comes back, either a response or an error. testRoutes gives most tests their
 * endpoints. Calls go out through blocking Do, awaitable AsyncDo or callback-style Send, and
 * runAsync lets a plain test body wait for an awaitable, so one loop can hold both forms to the
 * same expectations. State that handlers and callbacks share with the test thread is atomic,
 * guarded by a mutex or passed through a promise.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_client.hpp"
#include "net/server.hpp"
#include "net_test_support.hpp"

namespace zeve::net {
namespace {

using namespace std::chrono_literals;
using testing::StartServer;
namespace asio = boost::asio;

// Routes the client tests talk to.
Router testRoutes(std::atomic<int>* hits = nullptr) {
  // The echo handler keeps the raw hits pointer, so a counter must outlive the server. Tests
  // declare it before the server, because locals are destroyed in reverse order.
  Router router;
  (void)router.Handle("/echo", [hits](Request& req) -> asio::awaitable<Response> {
    if (hits != nullptr) ++*hits;
    // The reply is the method, one space and the request body, so a GET without a body yields "GET
    // " with the trailing space.
    Response res = MakeResponse(http::status::created, "text/plain",
                                std::string(req.methodString()) + " " + req.body());
    res.set("X-Echo", req.Header("X-Test"));
    co_return res;
  });
  (void)router.Handle("/hang", [](Request& req) -> asio::awaitable<Response> {
    // An hour is far beyond any wait in these tests, so a call here ends by timeout, cancellation
    // or shutdown and not by a reply.
    asio::steady_timer timer(req.executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    co_return MakeResponse(http::status::ok, "text/plain", "late");
  });
  // /redirect?n=N answers with N redirects in a row before "arrived".
  (void)router.Handle("/redirect", [](Request& req) -> asio::awaitable<Response> {
    // "n=3" gives 3; a query without the "n=" prefix counts as 0 and ends the chain at once.
    int n = req.rawQuery.starts_with("n=") ? std::stoi(req.rawQuery.substr(2)) : 0;
    if (n <= 0) {
      co_return MakeResponse(http::status::ok, "text/plain",
                             "arrived " + std::string(req.methodString()));
    }
    Response res = MakeResponse(http::status::found, "", "");
    // The Location is relative, so the client has to resolve it against the URL it just asked for.
    // Starting at n=2 it visits n=1 and then n=0, which makes two redirects.
    res.set(http::field::location, "/redirect?n=" + std::to_string(n - 1));
    co_return res;
  });
  (void)router.Handle("/big", [](Request& req) -> asio::awaitable<Response> {
    // The whole query is the body size, as in /big?65536.
    co_return MakeResponse(http::status::ok, "application/octet-stream",
                           std::string(std::stoul(req.rawQuery), 'x'));
  });
  return router;
}

// Runs a coroutine on a client-side io_context and returns its result.
template <typename T>
T runAsync(std::function<asio::awaitable<T>()> body) {
  asio::io_context ioc;
  // The optional lets T do without a default constructor; the coroutine fills it.
  std::optional<T> out;
  // Capturing by reference is fine because run() below keeps this frame alive until the coroutine
  // ends. The detached token drops exceptions, so body must report failure through its value, as
  // Result does.
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { out = co_await body(); }, asio::detached);
  ioc.run();
  return std::move(*out);
}

TEST(HttpClient, BlockingAndAsyncCallsExchangeTheSameWay) {
  auto t = StartServer(testRoutes());
  HttpClient client;
  for (bool async : {false, true}) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      SCOPED_TRACE(std::string(async ? "async " : "blocking ") + method);
      // GET and DELETE carry the body too, so the echo shows that it is sent whatever the method.
      ClientRequest request{method, t.Url("/echo"), {{"X-Test", "hello"}}, "body"};
      auto res = async ? runAsync<Result<ClientResponse>>([&] { return client.AsyncDo(request); })
                       : client.Do(request);
      // The streamed message is evaluated only when the assertion fails, so error() is not touched
      // on a successful result.
      ASSERT_TRUE(res) << res.error().message();
      EXPECT_EQ(res->status, 201);
      EXPECT_EQ(res->body, std::string(method) + " body");
      // The server set X-Echo; asking for it in lower case checks that header lookup ignores case.
      EXPECT_EQ(res->Header("x-echo"), "hello");
      EXPECT_EQ(res->Header("Content-Type"), "text/plain");
    }
  }
}

// Handles are reused from call to call: a bare GET after a PUT with a body and a header must be
// a GET and send neither.
TEST(HttpClient, ReusedHandlesCarryNothingOver) {
  auto t = StartServer(testRoutes());
  HttpClient client;
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "blocking");
    auto call = [&](const ClientRequest& request) {
      return async ? runAsync<Result<ClientResponse>>([&] { return client.AsyncDo(request); })
                   : client.Do(request);
    };
    // Repeating the pair also puts a PUT after a bare GET, so leftovers would show in either
    // direction.
    for (int round = 0; round < 3; ++round) {
      auto put = call({"PUT", t.Url("/echo"), {{"X-Test", "hello"}}, "body"});
      ASSERT_TRUE(put) << put.error().message();
      EXPECT_EQ(put->body, "PUT body");
      auto get = call({"GET", t.Url("/echo"), {}, ""});
      ASSERT_TRUE(get) << get.error().message();
      EXPECT_EQ(get->body, "GET ");
      EXPECT_EQ(get->Header("x-echo"), "");
    }
  }
}

TEST(HttpClient, TimeOutNamesTheUrl) {
  auto t = StartServer(testRoutes());
  HttpClient client({.timeout = 200ms});
  const std::string url = t.Url("/hang");
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "blocking");
    auto res = async ? runAsync<Result<ClientResponse>>([&] {
      return client.AsyncDo({"POST", url, {}, "x"});
    })
                     : client.Do({"POST", url, {}, "x"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Is(errc::kTimeout)) << res.error().message();
    // rfind with position 0 can match only at the start, so this is a prefix check: the message
    // must begin with the method and URL.
    EXPECT_EQ(res.error().message().rfind("POST " + url + ": ", 0), 0u) << res.error().message();
  }
  (void)t.server->Shutdown(0ms);
}

TEST(HttpClient, ConnectionFailureNamesTheUrl) {
  // A port that was free a moment ago: nothing listens there.
  asio::io_context ioc;
  // Port 0 lets the system pick a free port, which has to be read before the acceptor is closed.
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string url =
      "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/x";
  probe.close();
  auto res = HttpClient().Do({"GET", url, {}, ""});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message().rfind("GET " + url + ": ", 0), 0u) << res.error().message();
  // Leaving out the first letter accepts both "Connect" and "connect".
  EXPECT_NE(res.error().message().find("onnect"), std::string::npos) << res.error().message();
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  auto t = StartServer(testRoutes());
  HttpClient client;
  struct Case {
    int redirects;
    const char* method;
    bool ok;
    const char* body;
  };
  // With 10 the client fetches n=10 down to n=0, eleven requests joined by ten redirects, which is
  // the last count allowed. With 11 it would need one more and must fail.
  const Case cases[] = {
      {0, "GET", true, "arrived GET"},
      {10, "GET", true, "arrived GET"},
      {11, "GET", false, ""},
      {1, "POST", true, "arrived GET"},  // a 302 turns a POST into a GET
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirects);
    auto res = client.Do({c.method, t.Url("/redirect?n=" + std::to_string(c.redirects)), {}, ""});
    ASSERT_EQ(res.has_value(), c.ok) << (res ? res->body : res.error().message());
    if (c.ok) {
      EXPECT_EQ(res->body, c.body);
      // The effective URL is the last one fetched, not the one asked for.
      EXPECT_EQ(res->effectiveUrl, t.Url("/redirect?n=0"));
    } else {
      EXPECT_NE(res.error().message().find("redirects"), std::string::npos)
          << res.error().message();
    }
  }
  HttpClient noFollow({.followRedirects = false});
  auto res = noFollow.Do({"GET", t.Url("/redirect?n=1"), {}, ""});
  ASSERT_TRUE(res);
  // With following turned off, the 302 itself is a successful result, not an error.
  EXPECT_EQ(res->status, 302);
}

TEST(HttpClient, RunsManyAsyncCallsConcurrentlyOnOneLoop) {
  std::atomic<int> hits{0};
  auto t = StartServer(testRoutes(&hits));
  HttpClient client;
  constexpr int kCalls = 200;
  asio::io_context ioc;
  std::atomic<int> good{0};
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value because the coroutines run only after the loop has moved on;
    // everything else outlives ioc.run() and can be a reference.
    asio::co_spawn(
        ioc,
        [&, i]() -> asio::awaitable<void> {
          auto res = co_await client.AsyncDo({"POST", t.Url("/echo"), {}, std::to_string(i)});
          // Each call sends its own number, so a reply handed to the wrong call would not be
          // counted.
          if (res && res->body == "POST " + std::to_string(i)) ++good;
        },
        asio::detached);
  }
  ioc.run();  // returns once every call has completed
  EXPECT_EQ(good.load(), kCalls);
  // An exact match also rules out requests that were sent twice.
  EXPECT_EQ(hits.load(), kCalls);
}

TEST(HttpClient, BurstsOfAsyncCallsShareABoundedSetOfConnections) {
  // Each call holds its connection for a moment, so a burst wants many connections at once.
  std::mutex mu;
  // Each open connection has its own client port, so the size of this set stands for the
  // connections used over both bursts.
  std::set<unsigned short> clientPorts;
  Router router;
  ASSERT_TRUE(router.Handle("/slow", [&](Request& req) -> asio::awaitable<Response> {
    {
      // The inner scope releases the lock before the co_await; holding it across the suspension
      // would block the other handlers.
      std::lock_guard lock(mu);
      clientPorts.insert(req.remote.port());
    }
    asio::steady_timer timer(req.executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return MakeResponse(http::status::ok, "text/plain", "ok");
  }));
  auto t = StartServer(std::move(router));
  HttpClient client;
  constexpr int kCalls = 150;
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::atomic<int> good{0};
    std::atomic<int> finished{0};
    std::promise<void> allDone;
    for (int i = 0; i < kCalls; ++i) {
      client.Send({"GET", t.Url("/slow"), {}, ""}, [&](Result<ClientResponse> r) {
        // good is raised before finished, so once the last callback sets the promise, good already
        // holds its final value.
        if (r && r->status == 200) ++good;
        if (++finished == kCalls) allDone.set_value();
      });
    }
    ASSERT_EQ(allDone.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(good.load(), kCalls);
  }
  // At most 64 connections to one host at once, kept for the second burst instead of reopened;
  // and more than one, so the calls did run side by side.
  std::lock_guard lock(mu);
  EXPECT_LE(clientPorts.size(), 64u);
  EXPECT_GT(clientPorts.size(), 1u);
}

TEST(HttpClient, SendRunsWithoutWaiting) {
  std::atomic<int> hits{0};
  auto t = StartServer(testRoutes(&hits));
  HttpClient client;
  std::promise<Result<ClientResponse>> done;
  client.Send({"POST", t.Url("/echo"), {}, "a"},
              [&](Result<ClientResponse> r) { done.set_value(std::move(r)); });
  auto res = done.get_future().get();
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "POST a");

  client.Send({"POST", t.Url("/echo"), {}, "b"});  // no completion at all
  // Without a completion the server's counter is the only sign of arrival. The loop polls for up
  // to 20 seconds (4000 times 5 ms) and stops early at the second hit.
  for (int i = 0; i < 4000 && hits.load() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(hits.load(), 2);
}

// Serves one request with a reply whose end is the connection's close (no length up front).
void serveCloseDelimited(int listener, std::size_t bodySize) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char buf[4096];
  // Reads up to the blank line that ends the header block; the request sent here has no body.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // With no Content-Length the client learns the size only by reading. It may hang up midway, and
  // MSG_NOSIGNAL turns that into a failed send instead of a SIGPIPE that would kill the test
  // process.
  std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(bodySize, 'y');
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(fd);
}

TEST(HttpClient, LimitsResponseBodies) {
  auto t = StartServer(testRoutes());
  HttpClient client({.maxResponseBytes = 64 * 1024});

  // 65536 is exactly 64 * 1024, so a body that just reaches the limit must still pass.
  auto small = client.Do({"GET", t.Url("/big?65536"), {}, ""});
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->body.size(), 65536u);

  // Announced by Content-Length, on both kinds of call.
  auto big = client.Do({"GET", t.Url("/big?1048576"), {}, ""});
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(errc::kResponseTooLarge)) << big.error().message();
  auto bigAsync = runAsync<Result<ClientResponse>>([&] {
    return client.AsyncDo({"GET", t.Url("/big?1048576"), {}, ""});
  });
  ASSERT_FALSE(bigAsync);
  EXPECT_TRUE(bigAsync.error().Is(errc::kResponseTooLarge)) << bigAsync.error().message();

  // Not announced: cut off while reading.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread peer(serveCloseDelimited, listener, 1 << 20);
  auto unannounced =
      client.Do({"GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, ""});
  // Joined before the assertions, since a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  peer.join();
  ::close(listener);
  ASSERT_FALSE(unannounced);
  EXPECT_TRUE(unannounced.error().Is(errc::kResponseTooLarge)) << unannounced.error().message();
}

TEST(HttpClient, CancellingTheAwaitAbortsTheTransfer) {
  auto t = StartServer(testRoutes());
  HttpClient client;
  asio::io_context ioc;
  asio::cancellation_signal signal;
  // The outer optional tells a coroutine that never resumed from one that resumed with an error:
  // cancelling must arrive as a Result.
  std::optional<Result<ClientResponse>> out;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        out = co_await client.AsyncDo({"GET", t.Url("/hang"), {}, ""});
      },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  // The timer shares the coroutine's io_context, so the signal is emitted on the thread that runs
  // the coroutine. The 100 ms give the transfer time to start.
  asio::steady_timer trigger(ioc, 100ms);
  trigger.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  ioc.run();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(*out);
  EXPECT_TRUE(out->error().Is(errc::kCanceled)) << out->error().message();
  (void)t.server->Shutdown(0ms);
}

TEST(HttpClient, ShutdownEndsPendingCallsAndLoopRestarts) {
  auto t = StartServer(testRoutes());
  HttpClient client;
  std::promise<Result<ClientResponse>> pending;
  client.Send({"GET", t.Url("/hang"), {}, ""},
              [&](Result<ClientResponse> r) { pending.set_value(std::move(r)); });
  // Give the loop the transfer before stopping it (either way the call must end with an error).
  std::this_thread::sleep_for(50ms);
  ShutdownAsyncClient();
  // This returns only if the shutdown still runs the callback of the pending call.
  auto res = pending.get_future().get();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(errc::kCanceled)) << res.error().message();

  // A call made after the shutdown must work again, without any explicit restart.
  auto again = runAsync<Result<ClientResponse>>([&] {
    return client.AsyncDo({"GET", t.Url("/echo"), {}, ""});
  });
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->status, 201);
  (void)t.server->Shutdown(0ms);
}

TEST(HttpClient, ProxyFromEnvironmentOnlyWhenAsked) {
  // The test server doubles as the proxy: it gets the absolute URL and routes on its path.
  auto proxy = StartServer(testRoutes());
  asio::io_context ioc;
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string target =
      "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/echo";
  probe.close();  // nothing listens at the target itself

  const char* saved = std::getenv("http_proxy");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string savedValue = saved ? saved : "";
  ::setenv("http_proxy", proxy.Url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  // Both calls run before the environment is put back and the assertions come after, so a failing
  // ASSERT cannot leave http_proxy changed for later tests.
  auto viaProxy = HttpClient({.useEnvironmentProxy = true}).Do({"GET", target, {}, ""});
  auto direct = HttpClient({.useEnvironmentProxy = false}).Do({"GET", target, {}, ""});

  if (saved) {
    ::setenv("http_proxy", savedValue.c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_TRUE(viaProxy) << viaProxy.error().message();
  // The target port is closed, so this echo can only have come through the proxy, and the direct
  // call has to fail.
  EXPECT_EQ(viaProxy->body, "GET ");
  EXPECT_FALSE(direct);
}

}  // namespace
}  // namespace zeve::net
