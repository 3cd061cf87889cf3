// How a recorded call site is written: the source file relative to the source tree (or its bare
// name) and the simple name of the function, taken from the compiler's function signature.
#pragma once

#include <string>
#include <string_view>

namespace zeve::logs {

// Backslashes become "/"; the part after the first "/sdk/" when present, else the base name.
std::string CallSiteFile(std::string_view path);

// The unqualified name from a g++ function signature as std::source_location gives it:
// "void zeve::core::Manager::Start()" -> "Start", "int main(int, char**)" -> "main",
// "zeve::core::Manager::Start()::<lambda()>" -> "<lambda>", operators keep their symbol.
std::string SimpleFunctionName(std::string_view signature);

}  // namespace zeve::logs
