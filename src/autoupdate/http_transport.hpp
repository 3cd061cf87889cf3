// The updater's transport over the node's HTTP client: one GET of the URL as given, no header of
// ours, 30 seconds for the whole exchange (body included), verified certificates, the
// environment's proxy, at most 10 redirects. A stop request aborts the exchange in flight.
#pragma once

#include <cstddef>
#include <memory>

#include "autoupdate/transport.hpp"
#include "net/http_client.hpp"

namespace zeve::autoupdate {

// Largest reply kept in memory: a release executable with ample room to grow. A larger body
// fails the exchange (errc::kResponseTooLarge) rather than exhausting memory.
inline constexpr std::size_t kMaxReleaseBytes = std::size_t{512} << 20;

// The client settings of every update exchange.
net::ClientOptions UpdateClientOptions();

class HttpTransport final : public UpdateTransport {
 public:
  HttpTransport();  // UpdateClientOptions()
  // Other settings, for tests (a short time-out, say).
  explicit HttpTransport(net::ClientOptions options);

  // The reply whatever its status; an error when none arrived (connection, TLS, time-out, body
  // over kMaxReleaseBytes) or when stop was requested first (code errc::kCanceled).
  Result<Response> Get(const std::string& url, std::stop_token stop) override;

 private:
  net::HttpClient client_;
};

std::shared_ptr<UpdateTransport> NewHttpTransport();

}  // namespace zeve::autoupdate
