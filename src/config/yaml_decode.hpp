// Decoding the YAML text of the configuration file into the three sections the file may set
// ("server", "database", "instance"). Other keys are ignored; a value that does not fit its field
// fails with a message naming its line ("yaml: line 3: cannot unmarshal ...").
#pragma once

#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"

namespace zeve::config {

// Fills the file-backed fields of cfg from text (already environment-expanded). An empty
// document leaves cfg as it is.
Status DecodeConfigYaml(std::string_view text, Config& cfg);

}  // namespace zeve::config
