#include "autoupdate/process_ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "autoupdate/file_ops.hpp"
#include "util/files.hpp"

extern char** environ;

namespace zeve::autoupdate {
namespace {

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool haveActions = false;
  bool haveAttributes = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
  }
};

Error spawnError(std::string_view step, const std::string& path, int err) {
  return files::SystemError(step, path, err);
}

}  // namespace

Result<std::vector<std::string>> currentCommandLine() {
  auto raw = files::ReadFile("/proc/self/cmdline");
  if (!raw) return Fail(raw.error());
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    argv.emplace_back(raw->substr(start, end - start));
    start = end + 1;
  }
  if (argv.empty()) return Fail("read /proc/self/cmdline: empty command line");
  return argv;
}

Result<std::string> resolveCommand(const std::string& name) {
  if (name.empty()) return Fail("exec: no command");
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) != 0) return Fail(files::SystemError("exec", name, errno));
    return name;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string searchPath = (pathEnv != nullptr && *pathEnv != '\0') ? pathEnv : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    size_t end = searchPath.find(':', start);
    std::string dir =
        searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Fail("exec: \"" + name + "\": executable file not found in $PATH");
}

Result<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& argv) {
  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return Fail(spawnError("start", path, rc));
  setup.haveActions = true;
  rc = posix_spawnattr_init(&setup.attributes);
  if (rc != 0) return Fail(spawnError("start", path, rc));
  setup.haveAttributes = true;

  // Standard input is not connected; only standard output and error are passed on. Everything
  // else (the old listener, store files, sockets) must not reach the successor, or it could keep
  // the port or the store busy.
  rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) return Fail(spawnError("start", path, rc));

  // Our threads may block or ignore signals (the main thread waits for SIGINT/SIGTERM); the
  // successor starts with the defaults like any freshly started program.
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  rc = posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (rc == 0) {
    rc =
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return Fail(spawnError("start", path, rc));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (rc != 0) return Fail(spawnError("start", path, rc));
  return pid;
}

}  // namespace zeve::autoupdate
