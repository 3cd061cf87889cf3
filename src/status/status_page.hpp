// The status page: one self-contained HTML document (styles, script and charts inline, no
// outside asset) that refreshes itself from the status JSON of the same listener.
#pragma once

#include <string_view>

namespace zeve::status {

std::string_view StatusPageHTML();

// The page's Content-Security-Policy: its own inline style and script (by their SHA-256) and
// fetches from its own origin, nothing else; no framing.
std::string_view StatusPagePolicy();

}  // namespace zeve::status
