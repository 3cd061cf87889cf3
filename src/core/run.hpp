// Running the services once the configuration is loaded: build, start, wait for a stop signal,
// stop. Gives the process's exit status.
#pragma once

#include "config/config.hpp"

namespace zeve::core {

int RunServices(config::Config& cfg);

}  // namespace zeve::core
