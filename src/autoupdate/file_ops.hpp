// File-system steps of an update, with errors named after the failed call and path
// ("rename /a /b: permission denied") so a printed failure tells the operator what to fix.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::autoupdate {

// The running executable's resolved path, from /proc/self/exe.
Result<std::string> runningExecutablePath();

// Writes content to a new file named "<dir>/<prefix><random>" with mode 0755 and flushes it to
// disk; returns its path. On failure nothing is left behind.
Result<std::string> writeNewExecutable(const std::string& dir, std::string_view prefix,
                                       std::string_view content);

Status renameFile(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);

}  // namespace zeve::autoupdate
