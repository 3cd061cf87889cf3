// Entry point of the node: command line, the one-shot requests (version, starter file), loading
// the configuration, then the services. Owns the exit status.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/flags.hpp"
#include "config/config.hpp"
#include "core/run.hpp"
#include "ops/backup.hpp"
#include "ops/export_logs.hpp"
#include "ops/restore.hpp"
#include "selfcheck/self_check.hpp"
#include "util/build_info.hpp"
#include "util/console.hpp"
#include "util/console_encoding.hpp"

namespace {

constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The program's file name as it was started ("zeve", or "zeve.exe" on Windows), without its folder.
std::string programName(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "zeve";
  return std::filesystem::path(argv0).filename().string();
}

void printVersion() {
  zeve::console::Out("Vemko Zeve SDK v" + std::string(zeve::build::Version));
  zeve::console::Out("Platform: Linux/Windows/macOS");
  zeve::console::Out("Database: RocksDB (Key-Value Store)");
  zeve::console::Out("Protocol: HTTPS (Zeve API)");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zeve;
  console::UseUtf8Output();

  bool version = false;
  bool genConfig = false;
  bool check = false;
  std::string configPath = "config.yaml";
  cli::FlagSet flags(programName(argc > 0 ? argv[0] : nullptr));
  flags.Bool("version", &version, "Print version and exit");
  flags.String("config", &configPath, "Path to configuration file");
  flags.Bool("gen-config", &genConfig, "Generate default configuration file");
  flags.Bool("check", &check,
             "Check configuration, keys, state, store, listen address and backend, then exit");
  std::string backupDir;
  std::string restoreDir;
  bool exportLogs = false;
  ops::ExportRequest exportRequest;
  flags.String("backup", &backupDir,
               "Write a backup of the store, instance state and keys into this new directory");
  flags.String("restore", &restoreDir,
               "Restore the backup in this directory into a working directory without a store");
  flags.Bool("export-logs", &exportLogs,
             "Write one server's logs as JSON lines to standard output, oldest first");
  flags.String("server", &exportRequest.serverId, "Server id whose logs -export-logs writes");
  flags.String("since", &exportRequest.since,
               "-export-logs: logs at or after this time (RFC 3339 or YYYY-MM-DD)");
  flags.String("until", &exportRequest.until,
               "-export-logs: logs before this time (RFC 3339 or YYYY-MM-DD)");
  flags.String("category", &exportRequest.category, "-export-logs: only this category");
  flags.String("module", &exportRequest.module, "-export-logs: only this module");
  flags.String("q", &exportRequest.query, "-export-logs: only messages containing this text");

  auto parsed = flags.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (parsed.outcome) {
    case cli::FlagSet::Outcome::kHelp:
      writeStderr(flags.Usage());
      return 0;
    case cli::FlagSet::Outcome::kError:
      writeStderr(parsed.error + "\n" + flags.Usage());
      return kExitUsage;
    case cli::FlagSet::Outcome::kOk:
      break;
  }

  if (version) {
    printVersion();
    return 0;
  }

  if (genConfig) {
    if (auto s = config::GenerateDefaultConfig(configPath); !s) {
      console::Log("Failed to generate config: " + s.error().message());
      return kExitFatal;
    }
    console::Out("✓ Configuration file generated: " + configPath);
    console::Out("Please edit the file and add your configuration.");
    return 0;
  }

  if (check) return selfcheck::RunSelfCheck(configPath, build::BaseUrl);

  if (!restoreDir.empty()) {
    // A working directory being restored has no identity yet: no registration code is needed.
    auto cfg = config::LoadForRestore(configPath, build::BaseUrl);
    if (!cfg) {
      console::Log("Failed to load configuration: " + cfg.error().message());
      return kExitFatal;
    }
    return ops::RunRestore(*cfg, restoreDir);
  }
  if (!backupDir.empty() || exportLogs) {
    auto cfg = config::LoadWithBaseUrl(configPath, build::BaseUrl);
    if (!cfg) {
      console::Log("Failed to load configuration: " + cfg.error().message());
      return kExitFatal;
    }
    if (!backupDir.empty()) return ops::RunBackup(*cfg, backupDir);
    return ops::RunExportLogs(*cfg, exportRequest, stdout);
  }

  auto cfg = config::LoadWithBaseUrl(configPath, build::BaseUrl);
  if (!cfg) {
    console::Log("Failed to load configuration: " + cfg.error().message());
    return kExitFatal;
  }
  return core::RunServices(*cfg);
}
