// Whether the metrics listener reaches beyond this machine, told the same way at start and by
// the self-check: what it shows to whoever can connect.
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"

namespace zeve::status {

// The warning for a metrics.listen that is not a loopback address (or "localhost"); nothing when
// the listener is off or loopback only.
std::optional<std::string> ExposureWarning(const config::MetricsConfig& metrics);

}  // namespace zeve::status
