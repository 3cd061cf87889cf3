// Running the services once the configuration is loaded: build the service manager, print the
// banner, start, wait for an interrupt or termination signal, stop. Gives the exit status.
#pragma once

#include "config/config.hpp"

namespace zeve::core {

// Blocks SIGINT and SIGTERM first: call on the main thread before any other thread exists.
int RunServices(config::Config& cfg);

}  // namespace zeve::core
