#include "core/manager.hpp"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <utility>

#include "autoupdate/http_transport.hpp"
#include "autoupdate/startup.hpp"
#include "listeners/edge_listener.hpp"
#include "net/http_client.hpp"
#include "status/control_file.hpp"
#include "status/control_routes.hpp"
#include "status/exposure.hpp"
#include "status/server_page.hpp"
#include "status/status_routes.hpp"
#include "util/build_info.hpp"
#include "util/console.hpp"
#include "util/files.hpp"

namespace zeve::core {
namespace {

constexpr std::string_view kComponent = "Manager";
constexpr std::string_view kLogsDir = "logs";

}  // namespace

Result<std::unique_ptr<Manager>> NewManager(config::Config& cfg, ManagerOptions options) {
  logs::Logger* logger = options.logger;
  if (logger == nullptr) {
    logger = &logs::GetLogger();
    if (!cfg.Database.Path.empty()) logger->SetLogsDir(kLogsDir);
  }
  std::unique_ptr<Manager> m(new Manager(cfg, std::move(options), *logger));

  if (auto s = m->crypto_.loadOrGenerateKeys(cfg); !s) {
    logger->LogStartupError(kComponent, "crypto_init", s.error());
    return Fail("failed to initialize crypto", s.error());
  }

  // The state file's directory is private (0700), and the store, often inside it, would make it
  // 0755 if it came first. Best effort: a directory that cannot be made fails the save later.
  (void)files::MkdirAll(files::ParentDir(cfg.Instance.StatePath), 0700);

  // Validated with the configuration.
  const auto retention =
      config::LogRetentionPeriod(cfg.Database).value_or(std::chrono::nanoseconds(0));
  auto db = db::NewDatabase(cfg.Database.Path, retention);
  if (!db) {
    logger->LogStartupError(kComponent, "database_init", db.error());
    return Fail("failed to initialize database", db.error());
  }
  m->db_ = std::move(*db);
  // Background store work (a log batch given up after its retries) has no caller to tell.
  m->db_->SetErrorReporter([logger](std::string_view operation, const Error& error) {
    logger->LogDatabaseError("Database", operation, error, "");
  });
  return m;
}

Manager::Manager(config::Config& cfg, ManagerOptions options, logs::Logger& logger)
    : config_(cfg), logger_(logger), options_(std::move(options)) {}

Manager::~Manager() {
  // Only reached without Stop when Start failed or a test ends early: nothing may outlive us.
  tasks_.RequestStop();
  if (serverTask_.joinable()) serverTask_.join();
  if (httpServer_) (void)httpServer_->Shutdown(std::chrono::milliseconds(0));
  tasks_.Join();
}

Status Manager::Start(logs::Logger::Site site) {
  if (auto s = db_->Migrate(); !s) {
    logger_.LogDatabaseError(kComponent, "migrate", s.error(), "");
    return Fail("failed to migrate database", s.error());
  }

  if (auto s = registration::EnsureRegistered(config_, crypto_, options_.registrar); !s) {
    logger_.Error(kComponent, "Instance registration failed", s.error(),
                  logs::Details{
                      {"instanceId", boost::json::string(config_.Instance.Id)},
                      {"backendUrl", boost::json::string(config_.Backend.URL)},
                  },
                  site);
    return Fail("failed to register instance", s.error());
  }

  startHTTPServer();
  startStatusServer();
  startHeartbeat();

  logger_.Info(kComponent, "SDK started successfully",
               logs::Details{
                   {"instanceId", boost::json::string(config_.Instance.Id)},
                   {"host", boost::json::string(config_.Server.Host)},
                   {"port", config_.Server.Port},
               },
               site);
  return {};
}

void Manager::startHTTPServer() {
  std::promise<std::uint16_t> listening;
  listening_ = listening.get_future().share();

  auto router = listeners::BuildRouter(*db_, config_);
  if (!router) {
    console::Log("HTTP server error: " + router.error().message());
    listening.set_value(0);
    return;
  }
  net::ServerOptions serverOptions;  // the time-outs and header limit are the edge node's
  serverOptions.threads = options_.serverThreads;
  serverOptions.onError = [](const Error& error) { console::Log("http: " + error.message()); };
  edgeMetrics_ = std::make_shared<metrics::HttpMetrics>(router->Paths());
  serverOptions.observer = edgeMetrics_;
  httpServer_ = std::make_unique<net::Server>(std::move(*router), std::move(serverOptions));

  // Listening happens on the task, so a port in use or a foreign host does not fail the start.
  serverTask_ = std::thread([this, listening = std::move(listening)]() mutable {
    const int64_t port = config_.Server.Port;
    Status started =
        (port < 0 || port > std::numeric_limits<std::uint16_t>::max())
            ? Fail("invalid port " + std::to_string(port))
            : httpServer_->Start(config_.Server.Host, static_cast<std::uint16_t>(port));
    if (!started) console::Log("HTTP server error: " + started.error().message());
    listening.set_value(started ? httpServer_->Port() : 0);
  });
}

// The metrics listener binds at once (a loopback address, normally): like the edge listener, an
// address it cannot have is reported and the node runs without it.
void Manager::startStatusServer() {
  if (config_.Metrics.Listen.empty()) return;
  auto address = config::ParseListenAddress(config_.Metrics.Listen);
  auto router = address ? status::NewStatusRouter(status::StatusSources{
                              .config = &config_,
                              .db = db_.get(),
                              .logger = &logger_,
                              .edge = edgeMetrics_,
                              .version = std::string(build::Version),
                          })
                        : Result<net::Router>(Fail(address.error()));
  // The server pages, and the checkpoint route the operator's -backup reaches with this start's
  // secret.
  auto secret = status::NewControlSecret();
  if (router && !secret) router = Result<net::Router>(Fail(secret.error()));
  if (router) {
    if (auto s = status::AddServerPageRoutes(*router, *db_, config_.Metrics.AllowedHosts); !s)
      router = Fail(s.error());
  }
  if (router) {
    if (auto s = status::AddControlRoutes(*router, *db_, *secret, config_.Metrics.AllowedHosts); !s)
      router = Fail(s.error());
  }
  if (!router) {
    console::Log("Metrics listener error: " + router.error().message());
    return;
  }
  // Said before binding, so an address that fails to bind now is still known to be risky.
  if (auto warning = status::ExposureWarning(config_.Metrics)) console::Log("Warning: " + *warning);
  net::ServerOptions serverOptions;
  serverOptions.threads = 1;
  serverOptions.maxConnections = 64;
  serverOptions.onError = [](const Error& error) {
    console::Log("metrics http: " + error.message());
  };
  auto server = std::make_unique<net::Server>(std::move(*router), std::move(serverOptions));
  if (auto s = server->Start(address->host, address->port); !s) {
    console::Log("Metrics listener error: " + s.error().message());
    return;
  }
  statusServer_ = std::move(server);
  writeControlFile(address->host, *secret);
}

// Without the file the node runs on; only -backup cannot reach it.
void Manager::writeControlFile(std::string host, const std::string& secret) {
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  status::ControlFile file{host + ":" + std::to_string(statusServer_->Port()),
                           static_cast<int64_t>(::getpid()), secret};
  const std::string path = status::ControlFilePath(config_);
  if (auto s = status::WriteControlFile(path, file); !s) {
    console::Log("Control file error: " + s.error().message());
    return;
  }
  controlFile_ = path;
}

void Manager::startHeartbeat() {
  heartbeat_ = workers::NewHeartbeatWorker(config_, crypto_, logger_, options_.heartbeat);
  heartbeatTask_ = std::make_unique<util::PeriodicTask>(
      heartbeat_->Period(), [worker = heartbeat_.get()](const util::StopSignal&) { worker->sendHeartbeat(); });
  util::PeriodicTask* task = heartbeatTask_.get();
  tasks_.Add({"heartbeat", [task] { task->RequestStop(); }, [task] { task->Stop(); }});
}

std::uint16_t Manager::HTTPPort() const { return listening_.valid() ? listening_.get() : 0; }

void Manager::StartUpdater(std::string_view version) {
  autoupdate::UpdaterHooks hooks;
  // Runs on the updater's thread just before the new executable starts: it must not touch
  // updater_ (the updater is stopping itself), only the services.
  hooks.stopServices = [this, site = logs::Logger::Site::current()] {
    std::call_once(stopOnce_, [this, &site] { stopServices(site); });
  };
  updater_ = autoupdate::StartUpdater(
      autoupdate::StartupSettings{
          .autoUpdate = config_.Features.AutoUpdate,
          .updatePublicKey = config_.Security.UpdatePublicKey,
          .backendURL = config_.Backend.URL,
          .currentVersion = std::string(version),
      },
      autoupdate::NewHttpTransport(), std::move(hooks));
}

void Manager::Stop(logs::Logger::Site site) {
  // Outside the once: the updater may itself be inside the stop (through its hook), and waiting
  // for its thread there would never end.
  if (updater_) updater_->Stop();
  std::call_once(stopOnce_, [this, &site] { stopServices(site); });
}

void Manager::stopServices(const logs::Logger::Site& site) {
  tasks_.RequestStop();  // the heartbeat returns at its next wait

  if (serverTask_.joinable()) serverTask_.join();  // the listen attempt is over
  if (httpServer_) {
    // Returns only once no request handler runs any more, so none can reach the closed store.
    if (auto s = httpServer_->Shutdown(options_.shutdownDeadline); !s) {
      logger_.Error(kComponent, "HTTP server shutdown error", s.error(), {}, site);
      console::Log("HTTP server shutdown error: " + s.error().message());
    }
  }
  if (statusServer_) (void)statusServer_->Shutdown(std::chrono::seconds(1));
  if (!controlFile_.empty()) {
    std::error_code ignored;  // a file left behind names a process that is gone
    std::filesystem::remove(controlFile_, ignored);
  }
  // Forwarding calls still under way are abandoned, as they would be at exit.
  net::ShutdownAsyncClient();

  if (db_) {
    // Accepted log entries are written before the store closes (Close writes them too; flushing
    // first reports a failed batch while the logger is still open).
    (void)db_->FlushLogs();
    if (auto s = db_->Close(); !s) {
      logger_.LogDatabaseError(kComponent, "close", s.error(), "");
      console::Log("Database close error: " + s.error().message());
    }
  }

  logger_.Info(kComponent, "SDK stopped gracefully", {}, site);
  logger_.Close();

  // A heartbeat in flight completes (within its time-out) before the stop returns.
  tasks_.Join();
}

}  // namespace zeve::core
