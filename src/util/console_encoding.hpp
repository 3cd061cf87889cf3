// The console's text encoding: the node writes UTF-8 (the banner's box characters, "✓").
#pragma once

namespace zeve::console {

// Makes the console show UTF-8 output as such: a no-op on Linux, SetConsoleOutputCP on Windows.
void UseUtf8Output();

}  // namespace zeve::console
