// The outgoing HTTP(S) client on libcurl: a blocking call for worker threads, and an awaitable
// call and a fire-and-forget call that run on one process-wide libcurl multi loop, so request
// handlers never hold an I/O thread while waiting on the network.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace zeve::net {

// A failed call carries errc::kTimeout when the whole-exchange time-out passed,
// errc::kResponseTooLarge and errc::kCanceled as said below.
struct ClientOptions {
  // Whole exchange: connecting, TLS, sending, every redirect and reading the reply body.
  // Zero means no limit.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Verify the server's certificate and host name (https).
  bool verifyTls = true;
  // Take the proxy from http_proxy / https_proxy / no_proxy; false connects directly.
  bool useEnvironmentProxy = false;
  // Follow redirects, at most maxRedirects of them (more is an error).
  bool followRedirects = true;
  long maxRedirects = 10;
  // Largest reply body kept; a larger one fails the call (errc::kResponseTooLarge).
  std::size_t maxResponseBytes = 16 << 20;
  // User-Agent header; empty sends none.
  std::string userAgent{};
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Has constructors on purpose: g++ 12 miscompiles a braced aggregate temporary inside a
// co_await expression (`co_await client.AsyncDo({...})` freed a pointer into the coroutine
// frame); with a constructor the same call is sound.
struct ClientRequest {
  ClientRequest() = default;
  ClientRequest(std::string method, std::string url, HeaderList headers = {}, std::string body = {})
      : method(std::move(method)),
        url(std::move(url)),
        headers(std::move(headers)),
        body(std::move(body)) {}

  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
};

struct ClientResponse {
  int status = 0;
  // Headers of the final reply, in the order received.
  HeaderList headers;
  std::string body;
  // The URL of the final reply, after redirects.
  std::string effectiveUrl;

  // First value of the header (name compared without regard to case), or "".
  std::string_view Header(std::string_view name) const;
};

namespace detail {
class EasyPool;
}

// Cheap to copy; copies share the handles of the blocking calls. Safe to use from many
// threads at once. A failure's message is the method, the URL and libcurl's description.
class HttpClient {
 public:
  // Two constructors rather than a defaulted argument: see ClientRequest on g++ 12 and braced
  // temporaries, which `co_await HttpClient().AsyncDo(...)` would otherwise create.
  HttpClient();
  explicit HttpClient(ClientOptions options);

  const ClientOptions& options() const { return options_; }

  // Blocks the calling thread for the exchange. Not for I/O threads.
  Result<ClientResponse> Do(const ClientRequest& request) const;

  // Runs the exchange on the shared multi loop and resumes on the awaiting coroutine's executor.
  // Cancelling the awaiting coroutine (for example at the server's shutdown) aborts the transfer
  // and gives an error with code errc::kCanceled.
  boost::asio::awaitable<Result<ClientResponse>> AsyncDo(ClientRequest request) const;

  // Starts the exchange on the shared multi loop and returns at once. `done`, when given, runs
  // on the loop's thread with the result: it must be short and must not block.
  void Send(ClientRequest request, std::function<void(Result<ClientResponse>)> done = {}) const;

 private:
  ClientOptions options_;
  std::shared_ptr<detail::EasyPool> pool_;
};

// Stops the shared multi loop: transfers still running end with an error (their completions
// run), and the loop's thread is joined. A later async call starts the loop again. The loop
// also stops by itself at process exit.
void ShutdownAsyncClient();

}  // namespace zeve::net
