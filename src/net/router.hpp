// Exact-path routing for any method: a path maps to one coroutine handler and its body limit.
// Unknown paths get the plain-text 404. The node's services hand the router their route tables
// (RouteTable), where every row states its body limit; Handle is for test and development servers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/request.hpp"
#include "util/error.hpp"

namespace zeve::net {

// A route handler. It runs on the connection's strand (Request::executor) as a coroutine, so it
// may await the async HTTP client or timers without holding an I/O thread; it should stay on
// that executor. It must not block for long on anything else: the server's shutdown waits for
// handlers to end. When the shutdown deadline passes, its pending await fails (an exception for
// use_awaitable operations, a errc::kCanceled error from HttpClient::AsyncDo) and later awaits
// throw; its response is then discarded. Exceptions it lets out become a plain-text 500 and are
// passed to ServerOptions::onError.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// Looks at a request's header block before any of its body is read and before a "100 Continue"
// is sent. A response refuses the request: it is sent and the connection closes with the body
// unread. nullopt lets the request go on. Runs on the I/O thread: it must be quick.
using HeaderCheck = std::function<std::optional<Response>(const http::request_header<>& head)>;

struct RouteOptions {
  // Largest request body the route accepts; nullopt accepts any size.
  std::optional<std::size_t> maxBody;
  // Answers a request whose body is larger than maxBody. It gets the request with its headers,
  // an empty body and bodyTooLarge set. Unset: 413 "413 Request Entity Too Large" as plain text.
  // The connection is closed after this reply either way (the body was left unread).
  Handler onBodyTooLarge{};
  // Checked first, on the header block alone (see HeaderCheck). Unset: every request goes on.
  HeaderCheck checkHeaders{};
};

// The most a request body may hold on a route that leaves it unread, and on an unknown path: a
// client that sends a body by mistake is answered, one that streams gigabytes gets a 413.
inline constexpr std::size_t kUnreadBodyLimit = 256 * 1024;

// The largest request body a route reads. Made only by its two named constructors, so a route
// table row cannot leave it out, and none is unbounded.
class BodyLimit {
 public:
  static constexpr BodyLimit Bytes(std::size_t bytes) { return BodyLimit(bytes); }
  // For routes that leave their body unread.
  static constexpr BodyLimit Unread() { return BodyLimit(kUnreadBodyLimit); }
  constexpr std::size_t bytes() const { return bytes_; }

 private:
  constexpr explicit BodyLimit(std::size_t bytes) : bytes_(bytes) {}
  std::size_t bytes_;
};

// One route of a service, written once: the router takes its path, limit, guard and handlers.
// maxBody has no default, so a row without a limit does not compile.
struct RouteRow {
  // The method the route serves (http::verb::unknown: any). The service's own adapter refuses
  // the others, in its own words, and reads it from here.
  http::verb method;
  std::string path;
  BodyLimit maxBody;
  Handler handler;
  // Runs on the header block, before any byte of the body (see HeaderCheck).
  HeaderCheck guard{};
  // Answers a body over maxBody (see RouteOptions::onBodyTooLarge).
  Handler onBodyTooLarge{};
};
using RouteTable = std::vector<RouteRow>;

struct Route {
  Handler handler;
  RouteOptions options;
  std::size_t index = 0;  // registration order, from 0 (see Paths)
};

class Router {
 public:
  // Registers the handler for exactly this path (any method; no prefix or trailing-slash
  // matching). A path can be registered once; a second registration fails and changes nothing.
  Status Handle(std::string path, Handler handler, RouteOptions options = {});

  // Registers every row of a service's table, in its order; stops at the first failure.
  Status Add(RouteTable table);

  // The route of a decoded path, or nullptr.
  const Route* Find(std::string_view path) const;

  // The registered paths, each at its route's index.
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Route, Hash, std::equal_to<>> routes_;
  std::vector<std::string> paths_;
};

}  // namespace zeve::net
