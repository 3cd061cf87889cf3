// A stand-in for the central backend inside the test process: a real HTTP server on a loopback
// port the OS picks, which records every call and answers with what the test queued.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/server.hpp"

namespace zeve::linktest {

struct RecordedCall {
  std::string method;
  std::string path;
  std::string body;
  std::string contentType;
  std::string signature;  // X-Signature
  std::string zeveToken;  // X-Zeve-Token
};

struct CannedReply {
  int status = 200;
  std::string body;
  // Held back this long before answering (for time-outs).
  std::chrono::milliseconds delay{0};
};

class FakeBackend {
 public:
  // Serves every path in paths; unknown paths get the router's 404.
  explicit FakeBackend(std::vector<std::string> paths = {"/v1/zeve/register",
                                                         "/v1/zeve/heartbeat"});
  ~FakeBackend();

  std::uint16_t Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers to the next calls, in order; once used up, every call gets fallback.
  void Queue(CannedReply reply);
  void SetFallback(CannedReply reply);

  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> CallsTo(const std::string& path) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::deque<CannedReply> queued;
    CannedReply fallback{200, "{}"};
    std::vector<RecordedCall> calls;
  };
  std::shared_ptr<State> state_;
  std::unique_ptr<net::Server> server_;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it (bound, then released).
std::uint16_t ClosedPort();

}  // namespace zeve::linktest
