// The status page: one self-contained HTML document (styles, script and charts inline, no
// outside asset) that refreshes itself from the status JSON of the same listener.
#pragma once

#include <string_view>

namespace zeve::status {

std::string_view StatusPageHTML();

}  // namespace zeve::status
