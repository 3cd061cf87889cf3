// The Linux side of support/process.hpp (included from there): posix_spawn into a process group
// of its own, waitpid.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zeve::testsupport {

class Process : public ProcessOutput<Process> {
 public:
  Process(const std::string& program, const ProcessOptions& options) { start(program, options); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Kills the whole process group if still running, reaps it and removes the capture files.
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!captureDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(captureDir_, ec);
    }
  }

  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }

  // Sends sig to the process (or to its whole group). False when it has already been reaped.
  bool Signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }
  bool SignalGroup(int sig) { return pid_ > 0 && !reaped_ && ::kill(-pid_, sig) == 0; }

  // True while the process has not ended.
  bool Running() {
    poll();
    return pid_ > 0 && !reaped_;
  }

  // Output captured so far.
  std::string Stdout() const { return readAll(captureDir_ + "/stdout"); }
  std::string Stderr() const { return readAll(captureDir_ + "/stderr"); }

  // Waits for the process to end. When the time-out passes first, kills its group (SIGKILL) and
  // reports timedOut. Can be called again after it returned; the result stays the same.
  ProcessResult Wait(std::chrono::milliseconds timeout) {
    ProcessResult r;
    r.started = started();
    r.startError = startError_;
    if (!r.started) return r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut_ = true;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        record(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.exited = WIFEXITED(status_);
    r.exitCode = r.exited ? WEXITSTATUS(status_) : -1;
    r.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    r.timedOut = timedOut_;
    r.out = Stdout();
    r.err = Stderr();
    return r;
  }

 private:
  void start(const std::string& program, const ProcessOptions& o) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string((tmp != nullptr && *tmp == '/') ? tmp : "/tmp") + "/zeve-proc-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      startError_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    captureDir_ = templ;
    const std::string outPath = captureDir_ + "/stdout";
    const std::string errPath = captureDir_ + "/stderr";

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::string> envp = buildEnv(o);
#ifdef ZEVE_TEST_EMULATOR
    // A cross-built test runs under an emulator, and so must the programs of its own machine
    // that it starts; the host's programs (/bin/sh, dpkg-deb) run as they are.
    const std::string emulator = ZEVE_TEST_EMULATOR;
    const bool emulated = builtForThisMachine(program);
    if (emulated) argv.insert(argv.begin(), emulator);
    const std::string& spawned = emulated ? emulator : program;
#else
    const std::string& spawned = program;
#endif

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
      sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> cargv, cenvp;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envp) cenvp.push_back(e.data());
    cenvp.push_back(nullptr);

    pid_t pid = 0;
    int rc = spawned.find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, spawned.c_str(), &fa, &attr, cargv.data(), cenvp.data())
                 : ::posix_spawn(&pid, spawned.c_str(), &fa, &attr, cargv.data(), cenvp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      startError_ = "spawn " + program + ": " + std::strerror(rc);
      return;
    }
    pid_ = pid;
  }

#ifdef ZEVE_TEST_EMULATOR
  // True when program is an ELF file for the processor this test was built for.
  static bool builtForThisMachine(const std::string& program) {
    std::ifstream f(program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!f.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_machine == kThisMachine;
  }
#if defined(__aarch64__)
  static constexpr Elf64_Half kThisMachine = EM_AARCH64;
#elif defined(__x86_64__)
  static constexpr Elf64_Half kThisMachine = EM_X86_64;
#else
#error "name this processor's ELF machine for the emulated tests"
#endif
#endif

  static std::vector<std::string> buildEnv(const ProcessOptions& o) {
    std::set<std::string> dropped(o.unsetEnv.begin(), o.unsetEnv.end());
    for (const auto& [name, value] : o.env) dropped.insert(name);
    std::vector<std::string> out;
    if (o.inheritEnv) {
      for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string name(entry.substr(0, entry.find('=')));
        if (dropped.count(name) == 0) out.emplace_back(entry);
      }
    }
    for (const auto& [name, value] : o.env) out.push_back(name + "=" + value);
#ifdef ZEVE_TEST_EMULATOR
    // Where the emulator finds the target's libraries stays set even in a cleared environment:
    // a program of the target that a host program starts (setpriv, the node restarting itself)
    // is handed to the emulator by the kernel and needs it as well.
    const char* libraries = std::getenv("QEMU_LD_PREFIX");
    if (!o.inheritEnv && libraries != nullptr && dropped.count("QEMU_LD_PREFIX") == 0) {
      out.push_back(std::string("QEMU_LD_PREFIX=") + libraries);
    }
#endif
    return out;
  }

  void poll() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) record(status);
  }

  void record(int status) {
    status_ = status;
    reaped_ = true;
  }

  static std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
  std::string startError_;
  std::string captureDir_;
};

}  // namespace zeve::testsupport
