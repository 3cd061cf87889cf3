#include "autoupdate/http_transport.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "autoupdate/updater.hpp"

namespace zeve::autoupdate {

namespace asio = boost::asio;

net::ClientOptions UpdateClientOptions() {
  net::ClientOptions options;
  options.timeout = kRequestTimeout;
  options.verifyTls = true;
  options.useEnvironmentProxy = true;
  options.followRedirects = true;
  options.maxRedirects = 10;
  options.maxResponseBytes = kMaxReleaseBytes;
  options.userAgent.clear();  // no header of ours
  return options;
}

HttpTransport::HttpTransport() : HttpTransport(UpdateClientOptions()) {}

HttpTransport::HttpTransport(net::ClientOptions options) : client_(std::move(options)) {}

namespace {

Error canceled(const std::string& url) {
  return Error("GET " + url + ": canceled", errc::kCanceled);
}

}  // namespace

Result<Response> HttpTransport::Get(const std::string& url, std::stop_token stop) {
  if (stop.stop_requested()) return Fail(canceled(url));

  // The exchange runs on the client's shared loop; this thread waits on a private io_context
  // for its completion, so a stop request can abort the transfer itself (a blocking call could
  // only be waited out, holding up a stopping node for up to the time-out).
  asio::io_context io(1);
  asio::cancellation_signal cancel;
  std::optional<Result<net::ClientResponse>> outcome;
  net::ClientRequest request("GET", url);
  asio::co_spawn(
      io, client_.AsyncDo(std::move(request)),
      asio::bind_cancellation_slot(
          cancel.slot(),
          [&outcome, &url, &stop](std::exception_ptr error, Result<net::ClientResponse> result) {
            if (error) {
              // A cancellation that came before the transfer began is thrown.
              outcome = Fail(stop.stop_requested() ? canceled(url)
                                                   : Error("GET " + url + ": the exchange failed"));
            } else {
              outcome = std::move(result);
            }
          }));
  {
    // The signal belongs to the io_context's thread (this one): the stopping thread only posts.
    std::stop_callback onStop(stop, [&io, &cancel] {
      asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    });
    io.run();
  }  // no stop callback can post any more

  if (!outcome) return Fail("GET " + url + ": the exchange ended without a result");
  if (!*outcome) return Fail(std::move(outcome->error()));
  return Response{(*outcome)->status, std::move((*outcome)->body)};
}

std::shared_ptr<UpdateTransport> NewHttpTransport() { return std::make_shared<HttpTransport>(); }

}  // namespace zeve::autoupdate
