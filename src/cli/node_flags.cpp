/*
 * Binds each command-line option of the node to a field of NodeOptions, together with its help
 * text. The FlagSet keeps the fields' addresses, so options must stay in place for as long as
 * flags is used to parse.
 */
#include "cli/node_flags.hpp"

namespace zeve::cli {

void DefineNodeFlags(FlagSet& flags, NodeOptions& options) {
  flags.Bool("version", &options.version, "Print version and exit");
  // The only string field that starts non-empty, so the only option listed with a default,
  // "config.yaml".
  flags.String("config", &options.configPath, "Path to configuration file");
  flags.Bool("gen-config", &options.genConfig, "Generate default configuration file");
  flags.Bool("check", &options.check,
             "Check configuration, keys, state, store, listen address and backend, then exit");
  flags.String("backup", &options.backupDir,
               "Write a backup of the store, instance state and keys into this new directory");
  flags.String("restore", &options.restoreDir,
               "Restore the backup in this directory into a working directory without a store");
  flags.Bool("export-logs", &options.exportLogs,
             "Write one server's logs as JSON lines to standard output, oldest first");
  flags.String("server", &options.exportServer, "Server id whose logs -export-logs writes");
  // Both bounds are stored as plain text, so a malformed time is not noticed during parsing. As
  // the help texts word it, since is inclusive and until is not.
  flags.String("since", &options.exportSince,
               "Log export: logs at or after this time (RFC 3339 or YYYY-MM-DD)");
  flags.String("until", &options.exportUntil,
               "Log export: logs before this time (RFC 3339 or YYYY-MM-DD)");
  flags.String("category", &options.exportCategory, "Log export: only this category");
  flags.String("module", &options.exportModule, "Log export: only this module");
  flags.String("q", &options.exportQuery, "Log export: only messages containing this text");
}

}  // namespace zeve::cli
