/*
 * Sets the console's output code page to UTF-8; a failure is ignored.
 */
#include <windows.h>

#include "util/console_encoding.hpp"

namespace zeve::console {

void UseUtf8Output() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace zeve::console
