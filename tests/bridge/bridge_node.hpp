// Helpers for the bridge integration tests: a stand-in for the central backend on a loopback port
// (answers key validation, records forwarded calls) and a node — real store in a temp dir,
// BuildRouter's router on a loopback port — with a blocking client for the bridge routes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "db/database.hpp"
#include "net/http_client.hpp"
#include "net/server.hpp"
#include "support/temp_dir.hpp"

namespace zeve::bridge::testing {

// One call the backend received on a forwarding route.
struct ForwardedCall {
  std::string path;
  std::string apiKey;
  std::string forwardedHeader;
  std::string contentType;
  std::string body;
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::string Url() const;
  // The key is accepted for this server id.
  void AcceptKey(const std::string& apiKey, const std::string& serverId);
  // Validation answers this status (with an empty body) whatever the key; 0 restores normal
  // answers.
  void FailValidationWith(int status);
  // While held, forwarded calls are received but not answered.
  void HoldForwards(bool hold);
  // Stops answering at all (connections refused).
  void Stop();

  int ValidationCalls() const;
  std::vector<ForwardedCall> Forwarded() const;
  // Waits (at most 10 s) until at least n forwarded calls have arrived; returns them all.
  std::vector<ForwardedCall> WaitForForwarded(size_t n) const;

 private:
  struct State {
    mutable std::mutex mu;
    mutable std::condition_variable arrived;
    std::multimap<std::string, std::string> keys;  // key -> server id
    int failStatus = 0;
    std::atomic<bool> holdForwards{false};
    int validationCalls = 0;
    std::vector<ForwardedCall> forwarded;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<net::Server> server_;
  uint16_t port_ = 0;
};

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
};

class BridgeNode {
 public:
  // backendUrl becomes Backend.URL; env the operator's settings (rate limits, stale keys).
  explicit BridgeNode(std::string backendUrl, config::EnvironmentConfig env = {});
  ~BridgeNode();
  BridgeNode(const BridgeNode&) = delete;
  BridgeNode& operator=(const BridgeNode&) = delete;

  db::Database& db() { return *db_; }
  std::string BaseUrl() const;

  Reply Call(std::string_view method, std::string_view path, std::string body,
             const net::HeaderList& headers) const;
  // POST with X-API-Key (left out when apiKey is empty) and any further headers.
  Reply Post(std::string_view path, std::string body, std::string_view apiKey,
             net::HeaderList extra = {}) const;

 private:
  testsupport::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<net::Server> server_;
  net::HttpClient client_;
};

// The error reply body: {"error":"error","code":...,"message":...} and a line feed.
std::string ErrorBody(std::string_view code, std::string_view message);

}  // namespace zeve::bridge::testing
