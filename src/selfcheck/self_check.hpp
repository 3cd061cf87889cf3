// `zeve -check`: loads the configuration as a start would and reports, one marked line each,
// whether the node could start and run here. Changes nothing: no key is generated, no store
// created, nobody registered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "selfcheck/finding.hpp"

namespace zeve::selfcheck {

// The findings for a loaded configuration, in report order.
std::vector<Finding> CheckNode(const config::Config& cfg);

// Loads the configuration at configPath with the build-time base URL, prints one line per
// finding on standard output and gives the exit status: 0 when nothing failed (warnings allowed),
// 1 otherwise.
int RunSelfCheck(const std::string& configPath, std::string_view baseUrl);

}  // namespace zeve::selfcheck
