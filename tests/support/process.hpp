// Running real executables from tests: start a program with arguments, extra or removed
// environment variables and a working directory; capture its standard output and error; wait for
// it with a time-out, or leave it running in the background, watch its output and signal it.
//
//   auto r = RunProcess(ZEVE_BINARY, {.args = {"--version"}, .cwd = dir.path()});
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
//   Process p(ZEVE_BINARY, {.args = {"--config", "c.yaml"}, .cwd = dir.path()});
//   ASSERT_TRUE(p.WaitForOutput("listening", std::chrono::seconds(30))) << p.Stderr();
//   p.Signal(SIGTERM);
//   auto r = p.Wait(std::chrono::seconds(30));
//
// Output goes to files, not pipes, so a chatty background process never blocks on a full pipe.
// On Linux the child gets its own process group, stdin from /dev/null, default signal handling,
// and no descriptors of the test process besides 0, 1 and 2; on Windows its own console, which
// Signal sends Ctrl+C (SIGINT) or Ctrl+Break (SIGTERM, Ctrl+C where it cannot be sent) to.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zeve::testsupport {

struct ProcessOptions {
  // Default initialisers let callers name only the members they need: {.args = {...}}.
  std::vector<std::string> args = {};                         // without the program itself
  std::vector<std::pair<std::string, std::string>> env = {};  // added or replaced variables
  std::vector<std::string> unsetEnv = {};                     // removed from the inherited set
  bool inheritEnv = true;                                     // start from the test's environment
  std::string cwd = {};                                       // empty: the test's own
};

struct ProcessResult {
  bool started = false;
  std::string startError;  // why the program could not be started
  bool exited = false;     // ended by exit(): exitCode is valid
  int exitCode = -1;
  int signal = 0;         // ended by this signal (0 when it exited)
  bool timedOut = false;  // killed because the time-out passed
  std::string out;        // standard output
  std::string err;        // standard error
};

// What both platforms' Process share: waiting for output. Derived gives Running(), Stdout() and
// Stderr().
template <typename Derived>
class ProcessOutput {
 public:
  enum class Stream { kStdout, kStderr, kEither };

  // Waits until needle appears in the chosen output. False when the process ends without it
  // or the time-out passes.
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout,
                     Stream stream = Stream::kEither) {
    auto& self = static_cast<Derived&>(*this);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool alive =
          self.Running();  // read before looking, so output written just before exit counts
      if ((stream != Stream::kStderr && self.Stdout().find(needle) != std::string::npos) ||
          (stream != Stream::kStdout && self.Stderr().find(needle) != std::string::npos)) {
        return true;
      }
      if (!alive || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

}  // namespace zeve::testsupport

// The Process class: posix_spawn and waitpid, or CreateProcess and console control events.
#ifdef _WIN32
#include "support/process_windows.hpp"
#else
#include "support/process_posix.hpp"
#endif

namespace zeve::testsupport {

// Runs program to its end (or kills it after timeout) and gives its status and output.
inline ProcessResult RunProcess(const std::string& program, const ProcessOptions& options,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  Process p(program, options);
  return p.Wait(timeout);
}

}  // namespace zeve::testsupport
