// The updater's only way to the network: a blocking GET. The node plugs its HTTP client in with a
// thin adapter; tests plug in a fake. Keeping it this small keeps the updater testable offline.
#pragma once

#include <stop_token>
#include <string>

#include "util/error.hpp"

namespace zeve::autoupdate {

// A reply that arrived, whatever its status; the whole body is read.
struct Response {
  int status = 0;
  std::string body;
};

// What the adapter over the node's HTTP client must provide:
// - one GET of url exactly as given, with no header of our own;
// - a 30-second limit on the whole exchange, body included (it also bounds a download);
// - standard certificate verification, the usual proxy environment variables, redirects
//   followed (at most 10);
// - an error (not a Response) when no reply arrived: connection failure, time-out, TLS failure;
// - ideally, giving up early once stop is requested, so a stopping node does not wait for an
//   exchange in flight (ignoring stop is correct, only slower).
class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  virtual Result<Response> Get(const std::string& url, std::stop_token stop) = 0;
};

}  // namespace zeve::autoupdate
