#include "cli/node_flags.hpp"

namespace zeve::cli {

void DefineNodeFlags(FlagSet& flags, NodeOptions& options) {
  flags.Bool("version", &options.version, "Print version and exit");
  flags.String("config", &options.configPath, "Path to configuration file");
  flags.Bool("gen-config", &options.genConfig, "Generate default configuration file");
  flags.Bool("check", &options.check,
             "Check configuration, keys, state, store, listen address and backend, then exit");
}

}  // namespace zeve::cli
