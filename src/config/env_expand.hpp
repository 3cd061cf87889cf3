// Environment expansion of the configuration text: "${NAME}", "$NAME" and the one-character
// names ("$1", "$*", ...) are replaced in one pass, before the YAML reader sees the text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zeve::config {

// The value of a variable; unset variables give an empty text.
using EnvLookup = std::function<std::string(std::string_view name)>;

// Replaces every reference in text with lookup(name). Replaced values are not expanded again.
// "${}" and an unclosed "${" are removed; a "$" before anything that starts no name, and a "$"
// at the very end, stay as they are. There is no escape: "$$" names the variable "$".
std::string ExpandEnv(std::string_view text, const EnvLookup& lookup);

// ExpandEnv with the process environment.
std::string ExpandEnv(std::string_view text);

}  // namespace zeve::config
