// A stand-in for the backend's release service on a loopback port the OS picks: the update check,
// release files (also behind a redirect), a redirect chain and a route that never answers. Every
// request is recorded with its target and header names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.hpp"

namespace zeve::autoupdate::testing {

struct SeenRequest {
  std::string method;
  std::string target;                    // as sent: path and query, or the absolute URL via a proxy
  std::vector<std::string> headerNames;  // in the order received
};

struct CannedReply {
  int status = 404;
  std::string body;
  std::string contentType = "application/octet-stream";
};

class ReleaseServer {
 public:
  static constexpr std::string_view kCheckPath = "/v1/zeve/updates/check";
  static constexpr std::string_view kReleasePath = "/releases/zeve-linux-amd64";
  // Redirects to kReleasePath.
  static constexpr std::string_view kMovedPath = "/releases/latest";
  // "/hops?n=N": N redirects in a row, then 200 "arrived".
  static constexpr std::string_view kHopsPath = "/hops";
  // Never answers (until the server stops).
  static constexpr std::string_view kHangPath = "/hang";

  ReleaseServer();
  ~ReleaseServer();

  std::uint16_t port() const { return server_->Port(); }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  std::string url(std::string_view pathAndQuery) const {
    return baseURL() + std::string(pathAndQuery);
  }

  // What the update check answers (default: 204) and the release file served at kReleasePath
  // (default: 404).
  void setCheckReply(CannedReply reply);
  void setRelease(CannedReply reply);

  std::vector<SeenRequest> requests() const;
  // Waits (bounded, so a broken test fails instead of hanging) until a request for the target
  // prefix has arrived.
  bool waitForRequest(std::string_view targetPrefix) const;

 private:
  void record(SeenRequest seen);

  std::unique_ptr<net::Server> server_;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  CannedReply check_{204, "", ""};
  CannedReply release_;
  std::vector<SeenRequest> requests_;
};

}  // namespace zeve::autoupdate::testing
