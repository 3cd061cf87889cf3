// A running node with its metrics listener, against the development backend on the default
// build's fixed address (127.0.0.1:4000), which accepts one bridge key for every server.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zeve::statustest {

using namespace std::chrono_literals;

inline constexpr const char* kCode = "status-registration-code";
inline constexpr const char* kBridgeKey = "status-bridge-key";
inline constexpr const char* kListedHost = "status.example.test";

class NodeWithMetrics {
 public:
  NodeWithMetrics() {
    testsupport::WriteTextFile(dir.Join("keys.txt"), std::string(kBridgeKey) + " *\n");
    testsupport::WriteTextFile(
        dir.Join("config.yaml"),
        "server:\n    host: 127.0.0.1\n    port: " + std::to_string(edgePort) +
            "\ninstance:\n    registration_code: " + kCode + "\nmetrics:\n    listen: 127.0.0.1:" +
            std::to_string(metricsPort) + "\n    allowed_hosts: [" + kListedHost + "]\n");
  }
  ~NodeWithMetrics() {
    if (node && node->Running()) {
      node->Signal(SIGTERM);
      node->Wait(30s);
    }
  }

  // The backend, then the node; false (with the reason in why) when either did not come up.
  bool Start(std::string& why) {
    for (int attempt = 0; attempt < 60 && !backend; ++attempt) {
      backend = std::make_unique<testsupport::Process>(
          std::string(ZEVE_BUILD_DIR) + "/devbackend",
          testsupport::ProcessOptions{
              .args = {"-registration-code", kCode, "-keys-file", dir.Join("keys.txt")}});
      if (!backend->WaitForOutput("devbackend listening on 127.0.0.1:4000", 10s)) {
        backend.reset();
        std::this_thread::sleep_for(1s);
      }
    }
    if (!backend) {
      why = "the development backend could not listen on 127.0.0.1:4000";
      return false;
    }
    node = std::make_unique<testsupport::Process>(
        ZEVE_BINARY,
        testsupport::ProcessOptions{.args = {"-config", "config.yaml"}, .cwd = dir.path()});
    if (!node->WaitForOutput("Press Ctrl+C to stop", 60s)) {
      why = node->Stdout() + node->Stderr();
      return false;
    }
    // The edge listener binds on a task of its own: wait until it answers.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      auto r = Get(edgePort, "/health");
      if (r && r->status == 200) return true;
      std::this_thread::sleep_for(20ms);
    }
    why = "the edge API did not answer /health";
    return false;
  }

  // host: the Host header to send instead of the address's own.
  static Result<net::ClientResponse> Get(std::uint16_t port, const std::string& path,
                                         const std::string& host = "") {
    net::HeaderList headers;
    if (!host.empty()) headers.emplace_back("Host", host);
    return net::HttpClient().Do(net::ClientRequest(
        "GET", "http://127.0.0.1:" + std::to_string(port) + path, std::move(headers)));
  }

  // One bridge log entry for the server.
  Result<net::ClientResponse> PostLog(const std::string& serverId,
                                      const std::string& key = kBridgeKey) const {
    return net::HttpClient().Do(net::ClientRequest(
        "POST", "http://127.0.0.1:" + std::to_string(edgePort) + "/v1/bridge/logs",
        {{"Content-Type", "application/json"}, {"X-API-Key", key}},
        R"({"serverId":")" + serverId + R"(","category":"chat","message":"hello"})"));
  }

  std::string PageURL() const { return "http://127.0.0.1:" + std::to_string(metricsPort) + "/"; }

  testsupport::TempDir dir;
  std::uint16_t edgePort = linktest::ClosedPort();
  std::uint16_t metricsPort = linktest::ClosedPort();
  std::unique_ptr<testsupport::Process> backend;
  std::unique_ptr<testsupport::Process> node;
};

}  // namespace zeve::statustest
