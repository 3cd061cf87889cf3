// Entry point of the node: command line, the one-shot requests (version, starter file), loading
// the configuration, then the services. Owns the exit status.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/flags.hpp"
#include "cli/node_flags.hpp"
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

// For a configuration that cannot be generated or loaded; the modes started from main return their
// own status.
constexpr int kExitFatal = 1;
// For a command line that Parse rejects.
constexpr int kExitUsage = 2;

// Writes by length and not as a format string, so a percent sign in the text prints as it is.
void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The program's file name as it was started ("zeve", or "zeve.exe" on Windows), without its folder.
std::string programName(const char* argv0) {
  // A process can be started with no arguments at all, so the name may be missing; "./bin/zeve"
  // gives "zeve".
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
  // Comes before any output, since later messages hold characters outside ASCII, such as the check
  // mark.
  console::UseUtf8Output();

  cli::NodeOptions options;
  cli::FlagSet flags(programName(argc > 0 ? argv[0] : nullptr));
  // Ties the flags to options, so it must come before Parse; options is read only after Parse
  // reports kOk.
  cli::DefineNodeFlags(flags, options);

  // Skips the program name. With argc 0 there is nothing to skip, and the list is empty instead of
  // starting past its end.
  auto parsed = flags.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (parsed.outcome) {
    // Help that was asked for counts as success, though its text goes to stderr as it does for an
    // error.
    case cli::FlagSet::Outcome::kHelp:
      writeStderr(flags.Usage());
      return 0;
    case cli::FlagSet::Outcome::kError:
      writeStderr(parsed.error + "\n" + flags.Usage());
      return kExitUsage;
    case cli::FlagSet::Outcome::kOk:
      break;
  }

  // The requests are tested in a fixed order and the first match wins. Version comes first and
  // needs no configuration.
  if (options.version) {
    printVersion();
    return 0;
  }

  // Handled before any configuration is loaded, because the file may not exist yet.
  if (options.genConfig) {
    if (auto s = config::GenerateDefaultConfig(options.configPath); !s) {
      console::Log("Failed to generate config: " + s.error().message());
      return kExitFatal;
    }
    console::Out("✓ Configuration file generated: " + options.configPath);
    console::Out("Please edit the file and add your configuration.");
    return 0;
  }

  if (options.check) return selfcheck::RunSelfCheck(options.configPath, build::BaseUrl);

  // With both a restore and a backup folder given, only the restore runs.
  if (!options.restoreDir.empty()) {
    // A working directory being restored has no identity yet: no registration code is needed.
    auto cfg = config::LoadForRestore(options.configPath, build::BaseUrl);
    if (!cfg) {
      console::Log("Failed to load configuration: " + cfg.error().message());
      return kExitFatal;
    }
    return ops::RunRestore(*cfg, options.restoreDir);
  }
  if (!options.backupDir.empty() || options.exportLogs) {
    auto cfg = config::LoadWithBaseUrl(options.configPath, build::BaseUrl);
    if (!cfg) {
      console::Log("Failed to load configuration: " + cfg.error().message());
      return kExitFatal;
    }
    // Backup wins over export: when both are asked for, no logs are exported.
    if (!options.backupDir.empty()) return ops::RunBackup(*cfg, options.backupDir);
    // The values are passed by position, so their order must stay the one ExportRequest expects.
    ops::ExportRequest request{options.exportServer,   options.exportSince,  options.exportUntil,
                               options.exportCategory, options.exportModule, options.exportQuery};
    return ops::RunExportLogs(*cfg, request, stdout);
  }

  auto cfg = config::LoadWithBaseUrl(options.configPath, build::BaseUrl);
  if (!cfg) {
    console::Log("Failed to load configuration: " + cfg.error().message());
    return kExitFatal;
  }
  // Reached only when no one-shot request was given; the result becomes the exit status.
  return core::RunServices(*cfg);
}
