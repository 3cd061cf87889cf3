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
};

// Registers the node's options on flags, writing into options (whose values are the defaults).
void DefineNodeFlags(FlagSet& flags, NodeOptions& options);

}  // namespace zeve::cli
