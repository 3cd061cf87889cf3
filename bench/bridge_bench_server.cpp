// Bench-only stand-in for the node's run mode, serving BuildRouter's router (the bridge routes
// among them) over a store kept in a given directory, until SIGINT or SIGTERM; then it stops the
// way the node does: HTTP server first (requests in flight finish), then the store (every
// accepted log record written). Started again on the same directory, it serves what was stored.
//
//   build/bench/bridge_bench_server --store DIR [--port N] [--backend URL] [--threads N]
//                                   [--forwards on|off]
//
// With --forwards off, every forward to the backend is built and then dropped, as when the gate
// in front of the backend is full: what the routes cost without their forwards. Prints "listening
// on http://127.0.0.1:<port>" once it serves. The edge token is "bench-token"; the backend defaults
// to the development backend's http://127.0.0.1:4000.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/forward.hpp"
#include "config/config.hpp"
#include "core/stop_signals.hpp"
#include "db/database.hpp"
#include "listeners/edge_listener.hpp"
#include "net/http_client.hpp"
#include "net/server.hpp"

namespace {

using namespace zeve;

struct Options {
  std::string store;
  int port = 0;
  std::string backend = std::string(config::kLocalBackendURL);
  size_t threads = 0;
  bool forwards = true;
};

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--store") {
      o.store = value;
    } else if (arg == "--port") {
      o.port = std::atoi(value);
    } else if (arg == "--backend") {
      o.backend = value;
    } else if (arg == "--threads") {
      o.threads = static_cast<size_t>(std::atoi(value));
    } else if (arg == "--forwards" && (std::string(value) == "on" || std::string(value) == "off")) {
      o.forwards = std::string(value) == "on";
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !o.store.empty() && o.port >= 0 && o.port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArgs(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --store DIR [--port N] [--backend URL] [--threads N] "
                 "[--forwards on|off]\n",
                 argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so only the wait below takes them.
  core::BlockStopSignals();
  if (!options.forwards) {
    // Every place taken for good: each forward is counted as dropped instead of sent.
    auto& gate = bridge::BridgeForwardGate();
    while (gate.TryEnter()) {
    }
  }

  config::Config cfg;
  cfg.Backend.URL = options.backend;
  cfg.Backend.TLSVerify = true;
  cfg.Instance.Id = "bench-instance";
  cfg.Instance.Tokens.Store(config::TokenPair{"bench-token", ""});

  auto db = db::NewDatabase(options.store);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  int status = 0;
  auto router = listeners::BuildRouter(**db, cfg);
  if (!router) {
    std::fprintf(stderr, "%s\n", router.error().message().c_str());
    status = 1;
  } else {
    net::ServerOptions serverOptions;
    serverOptions.threads = options.threads;
    net::Server server(std::move(*router), serverOptions);
    if (auto s = server.Start("127.0.0.1", static_cast<uint16_t>(options.port)); !s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      status = 1;
    } else {
      std::printf("listening on http://127.0.0.1:%u\n", server.Port());
      std::fflush(stdout);
      core::WaitForStopSignal();
      if (auto s = server.Shutdown(std::chrono::seconds(10)); !s) {
        std::fprintf(stderr, "shutdown: %s\n", s.error().message().c_str());
      }
    }
  }
  net::ShutdownAsyncClient();
  if (auto s = (*db)->Close(); !s) {
    std::fprintf(stderr, "close: %s\n", s.error().message().c_str());
    status = 1;
  }
  return status;
}
