// The service manager: owns the node's long-lived services (error log, instance keys, store, the
// edge HTTP server, the heartbeat worker, the updater) and starts and stops them in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "autoupdate/updater.hpp"
#include "config/config.hpp"
#include "crypto/key_pair.hpp"
#include "db/database.hpp"
#include "logs/logger.hpp"
#include "metrics/http_metrics.hpp"
#include "net/server.hpp"
#include "registration/registrar.hpp"
#include "util/error.hpp"
#include "util/periodic_task.hpp"
#include "util/task_list.hpp"
#include "workers/heartbeat.hpp"

namespace zeve::core {

// Time the stop gives requests in flight before it cuts them off.
inline constexpr std::chrono::seconds kShutdownDeadline{10};

// Everything a test needs to change; the defaults serve the real node.
struct ManagerOptions {
  // nullptr: the process-wide logger, writing into "logs".
  logs::Logger* logger = nullptr;
  registration::RegistrarOptions registrar{};
  workers::HeartbeatOptions heartbeat{};
  std::chrono::milliseconds shutdownDeadline = kShutdownDeadline;
  // I/O threads of the edge server; 0: one per CPU the process may use.
  std::size_t serverThreads = 0;
};

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Marks the store's collections, registers the instance if it has no id or edge token, then
  // starts the edge HTTP server and the heartbeat worker on tasks of their own. A listener that
  // cannot bind is not a failure: it is reported on the console and the node runs without it.
  // Its log entries name site, the line that started the services (the entry point's).
  Status Start(logs::Logger::Site site = logs::Logger::Site::current());

  // The updater's start-up step: starts nothing unless auto-update is on and an update public
  // key is configured. An update that installs a release stops these services first.
  void StartUpdater(std::string_view version);

  // Stops everything in an order that keeps the store safe: the background tasks woken, no new
  // connections, requests in flight finished (or cut off after the deadline), accepted log
  // entries written, store closed, last log entry, then the background tasks joined in reverse
  // order of start. Failures are logged, never returned. Safe to
  // call more than once and from more than one thread; later calls return once the first is done.
  // Its log entries name site, the line that stopped the services.
  void Stop(logs::Logger::Site site = logs::Logger::Site::current());

  // Waits until the server task has tried to listen; then the bound port (the OS's pick when
  // Server.Port is 0), or 0 when it could not listen or Start was not called.
  std::uint16_t HTTPPort() const;

 private:
  friend Result<std::unique_ptr<Manager>> NewManager(config::Config& cfg, ManagerOptions options);
  Manager(config::Config& cfg, ManagerOptions options, logs::Logger& logger);

  void startHTTPServer();
  void startStatusServer();
  void writeControlFile(std::string host, const std::string& secret);
  void startHeartbeat();
  void stopServices(const logs::Logger::Site& site);

  config::Config& config_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<net::Server> httpServer_;
  std::shared_ptr<metrics::HttpMetrics> edgeMetrics_;  // observes httpServer_
  std::unique_ptr<net::Server> statusServer_;          // metrics and status page; may be absent
  std::string controlFile_;  // written once the status listener runs; removed at the stop
  std::unique_ptr<workers::HeartbeatWorker> heartbeat_;
  crypto::KeyPair crypto_;
  logs::Logger& logger_;
  // The updater runs its own loop: started last, it is stopped first, outside the stop's once
  // (its own stop may be what calls the stop).
  std::unique_ptr<autoupdate::Updater> updater_;
  const ManagerOptions options_;

  std::thread serverTask_;  // the edge listener's listen attempt; joined first by the stop
  std::shared_future<std::uint16_t> listening_;  // the bound port, 0 on failure
  std::unique_ptr<util::PeriodicTask> heartbeatTask_;
  util::TaskList tasks_;  // the background tasks in start order
  std::once_flag stopOnce_;
};

// Takes the logger, loads or creates the key pair and opens the store. Errors: "failed to
// initialize crypto: ...", "failed to initialize database: ..." (each also logged as a startup
// entry). cfg is shared by reference and must outlive the manager.
Result<std::unique_ptr<Manager>> NewManager(config::Config& cfg, ManagerOptions options = {});

}  // namespace zeve::core
