// Starting the successor process: the same command line in the same working directory and
// environment, sharing our standard output and error, with nothing else of ours inherited.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/error.hpp"

namespace zeve::autoupdate {

// The running process's command line: from /proc/self/cmdline on Linux, from the system on
// Windows.
Result<std::vector<std::string>> currentCommandLine();

// The file a command name runs, found the way the shell finds it: a name holding "/" is taken
// as is (relative to the working directory), any other name is searched in PATH. The file must
// be executable. On Windows the system's search (SearchPath, ".exe" added when missing).
Result<std::string> resolveCommand(const std::string& name);

// Starts path with argv (argv[0] included). Standard input reads /dev/null, standard output and
// error are ours, every other descriptor is closed, signal mask and handlers start at default.
// On Windows: CreateProcess on our console, standard input from NUL, only the standard handles
// inherited.
Result<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& argv);

}  // namespace zeve::autoupdate
