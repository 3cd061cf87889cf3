#include "core/run.hpp"

#include <cstdio>
#include <string>

#include "autoupdate/file_ops.hpp"
#include "core/banner.hpp"
#include "core/manager.hpp"
#include "core/stop_signals.hpp"
#include "net/descriptor_limit.hpp"
#include "util/build_info.hpp"
#include "util/console.hpp"
#include "util/heap.hpp"

namespace zeve::core {
namespace {

constexpr int kExitFatal = 1;

void writeStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int RunServices(config::Config& cfg, logs::Logger::Site site) {
  // Before the first thread starts, so every thread inherits the blocked signals and only the
  // wait below takes them.
  BlockStopSignals();
  // Before the store opens its files: every descriptor the system grants us, of which the HTTP
  // server leaves a reserve for the store, the log files and outgoing calls.
  net::RaiseDescriptorLimit();
  heap::ReturnLargeBlocksToSystem();
  // What an earlier self-update could not remove while it was running (Windows).
  autoupdate::removeLeftoverBackup();

  auto manager = NewManager(cfg);
  if (!manager) {
    console::Log("Failed to initialize manager: " + manager.error().message());
    return kExitFatal;
  }

  writeStdout(Banner(build::Version));

  if (auto s = (*manager)->Start(site); !s) {
    console::Log("Failed to start manager: " + s.error().message());
    return kExitFatal;
  }

  console::Out("✓ SDK started successfully");
  console::Out("✓ HTTP API listening on " + cfg.Server.Host + ":" +
               std::to_string(cfg.Server.Port));
  console::Out("✓ Heartbeat connected to backend");

  (*manager)->StartUpdater(build::Version);

  console::Out("");
  console::Out("Press Ctrl+C to stop");

  WaitForStopSignal();
  // A second Ctrl+C during the stop is absorbed.
  console::Out("\n\nShutting down gracefully...");
  (*manager)->Stop(site);
  console::Out("✓ SDK stopped successfully");
  return 0;
}

}  // namespace zeve::core
