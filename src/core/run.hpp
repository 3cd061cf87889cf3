// Running the services once the configuration is loaded: build the service manager, print the
// banner, start, wait for an interrupt or termination signal, stop. Gives the exit status.
#pragma once

#include "config/config.hpp"
#include "logs/logger.hpp"

namespace zeve::core {

// Blocks SIGINT and SIGTERM first: call on the main thread before any other thread exists.
// The services' start and stop entries in the error log name site: the entry point's call.
int RunServices(config::Config& cfg, logs::Logger::Site site = logs::Logger::Site::current());

}  // namespace zeve::core
