// File-system steps of an update, with errors named after the failed call and path
// ("rename /a /b: permission denied") so a printed failure tells the operator what to fix.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zeve::autoupdate {

// The running executable's resolved path: from /proc/self/exe on Linux, from the system on
// Windows (with "/" between the parts, like every path the updater makes).
Result<std::string> runningExecutablePath();

// Writes content to a new file named "<dir>/<prefix><random>" with mode 0755 (on Linux) and
// flushes it to disk; returns its path. On failure nothing is left behind.
Result<std::string> writeNewExecutable(const std::string& dir, std::string_view prefix,
                                       std::string_view content);

// Moves from to to, replacing what is there.
Status renameFile(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);

// Where the running executable is moved while its successor takes its place.
std::string backupPathOf(const std::string& executable);

// Removes the replaced executable. Windows refuses to remove the file of a running program, so
// there it stays until removeLeftoverBackup at the next start, and this succeeds.
Status removeReplacedExecutable(const std::string& backup);

// Removes the replaced executable an update left beside the running one (Windows); nothing
// where the update removes it at once.
void removeLeftoverBackup();

}  // namespace zeve::autoupdate
