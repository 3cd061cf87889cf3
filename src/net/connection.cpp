// One connection: reads requests one after the other within the time-outs, routes them, awaits
// the handler and writes its response, until the peer, a time-out or the shutdown ends it.
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <exception>
#include <optional>
#include <stdexcept>

#include "net/growing_body.hpp"
#include "net/response_head.hpp"
#include "net/server_state.hpp"

namespace zeve::net::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// HTTP versions as Beast numbers them.
constexpr unsigned kHttp10 = 10;
constexpr unsigned kHttp11 = 11;

// Bytes asked for when waiting for the start of a request.
constexpr std::size_t kFirstReadSize = 8192;
// After a reply that left request bytes unread, input is drained for a while before closing:
// closing with unread input sends a reset, which can destroy the reply before the client reads it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 << 20;

struct TargetParts {
  std::string path;
  std::string rawQuery;
};

// Origin form ("/a/b?q") and absolute form ("http://host/a/b?q"). Only the escapes are checked,
// not the character set: clients send unescaped characters that strict URI grammar refuses.
std::optional<TargetParts> splitTarget(std::string_view target) {
  std::string_view encodedPath;
  TargetParts parts;
  if (!target.empty() && target.front() == '/') {
    auto q = target.find('?');
    encodedPath = target.substr(0, q);
    if (q != std::string_view::npos) parts.rawQuery = std::string(target.substr(q + 1));
  } else if (target == "*") {
    parts.path = "*";
    return parts;
  } else {
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url) return std::nullopt;
    encodedPath = url->encoded_path();
    parts.rawQuery = std::string(url->encoded_query());
  }
  auto path = boost::urls::make_pct_string_view(encodedPath);
  if (!path) return std::nullopt;
  parts.path = path->decode();
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

bool isParseError(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool expectsContinue(const http::request_header<>& head) {
  return head.version() >= kHttp11 && beast::iequals(head[http::field::expect], "100-continue");
}

void closeConnection(LiveConnection& conn) {
  error_code ec;
  conn.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  conn.Close();
}

// Writes the response: the head with the fields the server owns, then the body (none for HEAD
// and for statuses without one). The socket is non-blocking: the write is tried at once and only
// what the socket cannot take right away is left to an asynchronous write under the write
// time-out. `head` is scratch space kept by the connection between requests.
asio::awaitable<error_code> writeResponse(const ServerState& state, LiveConnection& conn,
                                          const Response& res, unsigned version, bool keepAlive,
                                          bool headOnly, std::string& head) {
  head.clear();
  AppendResponseHead(res, version, keepAlive, head);
  std::string_view body;
  if (!headOnly && BodyAllowed(res.result())) body = res.body();
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};

  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
  error_code ec;
  while (beast::buffer_bytes(rest) > 0) {
    std::size_t n = conn.socket.write_some(rest, ec);
    if (ec) break;
    rest.consume(n);
  }
  if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
  conn.ExpireAfter(state.options.writeTimeout);
  std::tie(ec, std::ignore) = co_await asio::async_write(conn.socket, rest, kTuple);
  conn.ExpireNever();
  co_return ec;
}

// Feeds the bytes already buffered to the parser, without waiting: most requests arrive whole
// in the read that woke us. Stops at the end of the header block when headerOnly. need_more
// means the parser wants bytes that have not arrived yet.
using RequestParser = http::request_parser<GrowingStringBody>;

error_code parseBuffered(RequestParser& parser, beast::flat_buffer& buffer, bool headerOnly) {
  error_code ec;
  while (buffer.size() > 0 && !(headerOnly ? parser.is_header_done() : parser.is_done())) {
    std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec || used == 0) break;
  }
  return ec;
}

// Drains unread input for a bounded time and size after our side stopped sending.
asio::awaitable<void> linger(LiveConnection& conn, beast::flat_buffer& buffer) {
  error_code ec;
  conn.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  conn.MarkIdle();  // nothing left to deliver: Shutdown may close it at once
  conn.ExpireAfter(kLingerTime);
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    buffer.clear();
    auto [readError, n] = co_await conn.socket.async_read_some(buffer.prepare(65536), kTuple);
    if (readError) break;
    drained += n;
  }
}

// A reply after which the connection closes because the request could not be read whole.
asio::awaitable<void> replyAndClose(const ServerState& state, LiveConnection& conn,
                                    beast::flat_buffer& buffer, Response res, unsigned version) {
  std::string head;
  auto ec = co_await writeResponse(state, conn, res, version == kHttp10 ? kHttp10 : kHttp11, false,
                                   false, head);
  if (!ec) co_await linger(conn, buffer);
}

// A request as far as the connection has read it.
struct Incoming {
  RequestParser parser;
  unsigned version = kHttp11;
  TargetParts target;
  const Route* route = nullptr;
  bool tooLarge = false;  // its body is over the route's limit and was left unread
};

// Tells the server's observer, if any, that the request begun at start is answered with res.
const Response& observed(const ServerState& state, const Route* route, const Response& res,
                         Clock::time_point start) {
  if (state.options.observer) {
    state.options.observer->Answered(route ? route->index : RequestObserver::kNoRoute,
                                     res.result_int(), Clock::now() - start);
  }
  return res;
}

// Waits for the first byte of the next request until deadline. False: the connection is over.
asio::awaitable<bool> awaitRequestStart(const ServerState& state, LiveConnection& conn,
                                        beast::flat_buffer& buffer, Clock::time_point deadline) {
  if (buffer.size() > 0) co_return true;  // pipelined: already here
  conn.MarkIdle();
  if (state.stopping.load()) co_return false;
  conn.ExpireAt(deadline);
  auto [ec, n] = co_await conn.socket.async_read_some(buffer.prepare(kFirstReadSize), kTuple);
  if (ec || !conn.socket.is_open()) co_return false;
  buffer.commit(n);
  co_return true;
}

// Reads the header block within the header time-out counted from start, finds the route and
// lets it refuse the request on its headers alone (no byte of the body read, no "100 Continue"
// sent). False: the connection is over, answered or not.
asio::awaitable<bool> readHead(const ServerState& state, LiveConnection& conn,
                               beast::flat_buffer& buffer, Clock::time_point start, Incoming& in) {
  const ServerOptions& options = state.options;
  RequestParser& parser = in.parser;
  parser.header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(options.maxHeaderBytes, UINT32_MAX)));
  parser.body_limit(boost::none);  // the route's limit is applied once the path is known
  error_code ec = parseBuffered(parser, buffer, true);
  if (ec == http::error::need_more) ec = {};
  if (!ec && !parser.is_header_done()) {
    conn.ExpireAt(start + options.readHeaderTimeout);
    std::tie(ec, std::ignore) =
        co_await http::async_read_header(conn.socket, buffer, parser, kTuple);
  }
  conn.idle = false;
  // Closed (by the shutdown or shedding) after its bytes were read but before we resumed: its
  // reply could not be delivered, so the request must not be acted on.
  if (!conn.socket.is_open()) co_return false;
  if (ec == http::error::header_limit) {
    co_await replyAndClose(state, conn, buffer,
                           observed(state, nullptr,
                                    PlainTextResponse(http::status::request_header_fields_too_large,
                                                      "431 Request Header Fields Too Large"),
                                    start),
                           kHttp11);
    co_return false;
  }
  if (isParseError(ec)) {
    co_await replyAndClose(
        state, conn, buffer,
        observed(state, nullptr, PlainTextResponse(http::status::bad_request, "400 Bad Request"),
                 start),
        kHttp11);
    co_return false;
  }
  if (ec) co_return false;  // time-out, reset or end of stream: nobody to answer

  in.version = parser.get().version();
  auto target = splitTarget(parser.get().target());
  if (!target) {
    co_await replyAndClose(
        state, conn, buffer,
        observed(state, nullptr, PlainTextResponse(http::status::bad_request, "400 Bad Request"),
                 start),
        in.version);
    co_return false;
  }
  in.target = std::move(*target);
  in.route = state.router.Find(in.target.path);
  if (in.route != nullptr && in.route->options.checkHeaders) {
    if (auto refusal = in.route->options.checkHeaders(parser.get())) {
      conn.ExpireNever();
      observed(state, in.route, *refusal, start);
      co_await replyAndClose(state, conn, buffer, std::move(*refusal), in.version);
      co_return false;
    }
  }
  co_return true;
}

// Reads the body within the route's limit and the read time-out counted from start, sending
// "100 Continue" first when the client waits for it. A body over the limit is left unread and
// marked. False: the connection is over, answered or not.
asio::awaitable<bool> readBody(const ServerState& state, LiveConnection& conn,
                               beast::flat_buffer& buffer, Clock::time_point start, Incoming& in) {
  RequestParser& parser = in.parser;
  const std::optional<std::size_t> limit =
      in.route ? in.route->options.maxBody : std::optional<std::size_t>(kUnreadBodyLimit);
  if (limit && parser.content_length() && *parser.content_length() > *limit) {
    in.tooLarge = true;
    co_return true;
  }
  if (limit) parser.body_limit(*limit);
  error_code ec = parseBuffered(parser, buffer, false);
  if (ec == http::error::need_more) ec = {};
  if (!ec && !parser.is_done()) {
    if (expectsContinue(parser.get())) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      conn.ExpireAfter(state.options.writeTimeout);
      auto [writeError, n] =
          co_await asio::async_write(conn.socket, asio::buffer(kContinue), kTuple);
      if (writeError) co_return false;
    }
    conn.ExpireAt(start + state.options.readTimeout);
    std::tie(ec, std::ignore) = co_await http::async_read(conn.socket, buffer, parser, kTuple);
  }
  if (ec == http::error::body_limit) {
    in.tooLarge = true;
  } else if (isParseError(ec)) {
    co_await replyAndClose(
        state, conn, buffer,
        observed(state, in.route, PlainTextResponse(http::status::bad_request, "400 Bad Request"),
                 start),
        in.version);
    co_return false;
  } else if (ec) {
    co_return false;
  }
  co_return true;
}

// What answering a request gave: the response, and whether the connection closes after it.
struct Answer {
  Response res;
  bool closeAfter = false;
};

// Runs the route's handler (or the answer for an unknown path or an oversized body). nullopt:
// the shutdown deadline cut the handler off, and nothing may be written.
asio::awaitable<std::optional<Answer>> dispatch(const ServerState& state, LiveConnection& conn,
                                                const Incoming& in, Request& req) {
  Answer answer;
  answer.closeAfter = in.tooLarge;
  const Handler* handler = nullptr;
  if (!in.route) {
    answer.res = NotFoundResponse();
  } else if (!in.tooLarge) {
    handler = &in.route->handler;
  } else if (in.route->options.onBodyTooLarge) {
    handler = &in.route->options.onBodyTooLarge;
  } else {
    answer.res = BodyTooLargeResponse();
  }
  if (handler == nullptr) co_return answer;

  std::exception_ptr failure;
  try {
    answer.res = co_await (*handler)(req);
  } catch (...) {
    failure = std::current_exception();
  }
  if (conn.cancelled) co_return std::nullopt;
  if (failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    state.ReportError(Error("http: handler for " + req.path + " failed: " + what));
    answer.res =
        PlainTextResponse(http::status::internal_server_error, "500 Internal Server Error");
    answer.closeAfter = true;
  }
  co_return answer;
}

// The connection's loop: wait for a request, read its head and body, dispatch it, write the
// answer; again while the connection is kept alive.
asio::awaitable<void> serveRequests(const ServerState& state, LiveConnection& conn) {
  const ServerOptions& options = state.options;
  error_code ignored;
  const auto remote = conn.socket.remote_endpoint(ignored);
  conn.socket.non_blocking(true, ignored);  // for the immediate write attempts
  beast::flat_buffer buffer;
  std::string head;
  auto start = Clock::now();
  bool first = true;

  for (;;) {
    // The first request within the header time-out counted from the accept, later ones within
    // the idle time-out.
    const auto deadline =
        first ? start + options.readHeaderTimeout : Clock::now() + options.idleTimeout;
    if (!co_await awaitRequestStart(state, conn, buffer, deadline)) co_return;
    // Until its header block is complete the connection still counts as idle: the shutdown
    // closes it and the connection cap sheds it like one that sent nothing (a client trickling
    // its headers holds a connection just the same).
    if (!first) start = Clock::now();
    first = false;

    Incoming in;
    if (!co_await readHead(state, conn, buffer, start, in)) co_return;
    if (!co_await readBody(state, conn, buffer, start, in)) co_return;
    conn.ExpireNever();

    Request req;
    {
      auto parsed = in.parser.release();
      if (in.tooLarge) parsed.body().clear();
      req.message =
          http::request<http::string_body>(std::move(parsed.base()), std::move(parsed.body()));
    }
    req.path = std::move(in.target.path);
    req.rawQuery = std::move(in.target.rawQuery);
    req.remote = remote;
    req.executor = conn.executor;
    req.bodyTooLarge = in.tooLarge;

    auto answer = co_await dispatch(state, conn, in, req);
    if (!answer) co_return;
    observed(state, in.route, answer->res, start);
    const bool keepAlive =
        req.message.keep_alive() && !answer->closeAfter && !state.stopping.load();
    auto writeError = co_await writeResponse(state, conn, answer->res, in.version, keepAlive,
                                             req.method() == http::verb::head, head);
    if (writeError) co_return;
    if (!keepAlive) {
      if (in.tooLarge) co_await linger(conn, buffer);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> ServeConnection(std::shared_ptr<ServerState> state,
                                      std::shared_ptr<LiveConnection> conn) {
  // Declared first so it runs last: the connection leaves the registry only when everything
  // it ran, the handler included, has ended.
  struct Deregister {
    ServerState& state;
    const std::shared_ptr<LiveConnection>& conn;
    ~Deregister() { state.RemoveConnection(conn); }
  } deregister{*state, conn};

  try {
    co_await serveRequests(*state, *conn);
  } catch (...) {
    // Cancelled by the shutdown (awaits throw once cancelled) or a failed allocation.
  }
  closeConnection(*conn);
}

}  // namespace zeve::net::detail
