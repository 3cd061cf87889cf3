// The node's command-line table: the options `zeve` takes. main parses with it; the manual page
// is written from it, so the two never disagree.
#pragma once

#include <string>

#include "cli/flags.hpp"

namespace zeve::cli {

struct NodeOptions {
  bool version = false;
  bool genConfig = false;
  bool check = false;
  std::string configPath = "config.yaml";
  // The operator's tools: a backup into a new directory, a restore from one, a log export.
  std::string backupDir;
  std::string restoreDir;
  bool exportLogs = false;
  std::string exportServer;
  std::string exportSince;
  std::string exportUntil;
  std::string exportCategory;
  std::string exportModule;
  std::string exportQuery;
};

// Registers the node's options on flags, writing into options (whose values are the defaults).
void DefineNodeFlags(FlagSet& flags, NodeOptions& options);

}  // namespace zeve::cli
