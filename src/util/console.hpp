// Console output: whole lines, flushed one at a time, so operators reading through journald,
// pipes or files see each status line when it happens.
#pragma once

#include <string_view>

namespace zeve::console {

// A status line on standard output.
void Out(std::string_view line);
// A console log line on standard error: "2006/01/02 15:04:05 " + message.
void Log(std::string_view message);

}  // namespace zeve::console
