// UTF-8 text of the node to and from the UTF-16 the Windows API takes (Windows units only).
#pragma once

#include <string>
#include <string_view>

namespace zeve::windows {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// errno value standing for a Windows error code, so errors read the same as on Linux; EIO when
// there is no closer one.
int ErrnoOf(unsigned long windowsError);

// One argument of a command line, quoted the way CommandLineToArgvW and the C runtime read it
// back.
std::wstring QuoteArgument(std::wstring_view arg);

}  // namespace zeve::windows
