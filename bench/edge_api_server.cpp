// Load-test target for the edge API until the node's own run mode serves it: a store in a fresh
// temporary directory seeded with one game server's players, BuildRouter's router on a loopback
// port, until SIGINT or SIGTERM.
//
//   build/bench/edge_api_server [--port N] [--players N] [--threads N]
//
// Prints "listening on http://127.0.0.1:<port>" once it serves. The edge token is "bench-token",
// the seeded server id "bench-srv" (game MC, so avatars need no network).
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/stop_signals.hpp"
#include "db/database.hpp"
#include "listeners/edge_listener.hpp"
#include "net/server.hpp"

namespace {

using namespace zeve;

struct Options {
  int port = 0;
  int players = 500;
  size_t threads = 0;
};

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--port") {
      o.port = std::atoi(value);
    } else if (arg == "--players") {
      o.players = std::atoi(value);
    } else if (arg == "--threads") {
      o.threads = static_cast<size_t>(std::atoi(value));
    } else {
      return false;
    }
  }
  return o.port >= 0 && o.port <= 65535 && o.players >= 0;
}

Status seed(db::Database& db, int players) {
  std::vector<db::MigrationPlayerRow> rows;
  for (int i = 0; i < players; ++i) {
    db::MigrationPlayerRow r;
    r.PlayerId = "bench-player-" + std::to_string(i);
    r.ServerId = "bench-srv";
    r.ExternalId = "ext-" + std::to_string(i);
    r.Game = "MC";
    r.LastKnownName = "Player_" + std::to_string(i);
    r.Country = "Germany";
    r.CountryCode = "DE";
    r.ISP = "Example ISP";
    r.JoinCount = i % 17 + 1;
    r.TotalPlaySeconds = i * 37;
    const int minutes = i % (24 * 60);
    char at[32];
    std::snprintf(at, sizeof at, "2024-01-%02dT%02d:%02d:00Z", 1 + i / (24 * 60) % 28, minutes / 60,
                  minutes % 60);
    r.FirstJoinedAt = "2023-12-01T00:00:00Z";
    r.LastJoinedAt = at;
    rows.push_back(std::move(r));
  }
  return db.UpsertMigratedPlayers(rows);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseArgs(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--port N] [--players N] [--threads N]\n", argv[0]);
    return 2;
  }

  // Blocked before any thread starts, so only the wait below takes them.
  core::BlockStopSignals();

  char dirTemplate[] = "/tmp/zeve-bench-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  int status = 0;
  {
    config::Config cfg;
    cfg.Backend.URL = std::string(config::kLocalBackendURL);
    cfg.Backend.TLSVerify = true;
    cfg.Instance.Id = "bench-instance";
    cfg.Instance.Tokens.Store(config::TokenPair{"bench-token", ""});

    auto db = db::NewDatabase(dir + "/zeve.db");
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message().c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    if (auto s = seed(**db, options.players); !s) {
      std::fprintf(stderr, "seed: %s\n", s.error().message().c_str());
      status = 1;
    }
    auto router = listeners::BuildRouter(**db, cfg);
    if (status == 0 && !router) {
      std::fprintf(stderr, "%s\n", router.error().message().c_str());
      status = 1;
    }
    if (status == 0) {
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
        (void)server.Shutdown(std::chrono::seconds(5));
      }
    }
    (void)(*db)->Close();
  }
  std::filesystem::remove_all(dir);
  return status;
}
