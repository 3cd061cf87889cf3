#include "core/run.hpp"

namespace zeve::core {

// The services are not wired yet: a loaded configuration is the end of the run.
int RunServices(config::Config& /*cfg*/) { return 0; }

}  // namespace zeve::core
