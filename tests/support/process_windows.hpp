// The Windows side of support/process.hpp (included from there). The child gets a console of its
// own, without a window, so a console control event reaches it alone: Signal attaches to that
// console for the moment it takes to send the event. SIGINT is sent as Ctrl+C, SIGTERM as
// Ctrl+Break where the system can send it (else as Ctrl+C); SIGKILL ends the process at once (and
// reads back as that signal, as on Linux).
#pragma once

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/windows_text.hpp"

#ifndef SIGKILL
#define SIGKILL 9
#endif

namespace zeve::testsupport {

class Process : public ProcessOutput<Process> {
 public:
  Process(const std::string& program, const ProcessOptions& options) { start(program, options); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ~Process() {
    if (process_ != nullptr) {
      if (!ended()) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (!captureDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(captureDir_, ec);
    }
  }

  bool started() const { return process_ != nullptr; }
  const std::string& startError() const { return startError_; }
  int pid() const { return static_cast<int>(pid_); }

  bool Signal(int sig) { return sendSignal(sig); }
  bool SignalGroup(int sig) { return sendSignal(sig); }

  bool Running() { return started() && !ended(); }

  std::string Stdout() const { return readAll(captureDir_ + "/stdout"); }
  std::string Stderr() const { return readAll(captureDir_ + "/stderr"); }

  ProcessResult Wait(std::chrono::milliseconds timeout) {
    ProcessResult r;
    r.started = started();
    r.startError = startError_;
    if (!r.started) return r;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT &&
        !ended()) {
      timedOut_ = true;
      kill();
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    r.exited = !killed_;
    r.exitCode = killed_ ? -1 : static_cast<int>(code);
    r.signal = killed_ ? SIGKILL : 0;
    r.timedOut = timedOut_;
    r.out = Stdout();
    r.err = Stderr();
    return r;
  }

 private:
  bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  void kill() {
    killed_ = true;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
  }

  bool sendSignal(int sig) {
    if (!Running()) return false;
    if (sig == SIGKILL) {
      kill();
      return true;
    }
    // The test process has one console at a time: it borrows the child's. The event goes to all
    // processes of that console, this one too, and may arrive after it has left the console
    // again: it ignores such events for good from the first signal on.
    static std::mutex consoleMutex;
    std::lock_guard lock(consoleMutex);
    static const bool ignoring = SetConsoleCtrlHandler(ignoreEvent, TRUE) != 0;
    (void)ignoring;
    FreeConsole();
    if (!AttachConsole(pid_)) return false;
    bool sent = false;
    if (sig == SIGTERM) sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
    // Ctrl+C is typed into the console, as an operator would; Wine's consoles deliver events to
    // another process only this way, and not Ctrl+Break at all, so SIGTERM falls back to it.
    if (!sent) sent = typeCtrlC();
    FreeConsole();
    return sent;
  }

  static BOOL WINAPI ignoreEvent(DWORD) { return TRUE; }

  // Writes the key presses of Ctrl+C to the input of the console the process is attached to.
  static bool typeCtrlC() {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    INPUT_RECORD keys[2]{};
    for (int i = 0; i < 2; ++i) {
      keys[i].EventType = KEY_EVENT;
      KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
      key.bKeyDown = i == 0;
      key.wRepeatCount = 1;
      key.wVirtualKeyCode = 'C';
      key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW('C', MAPVK_VK_TO_VSC));
      key.uChar.UnicodeChar = L'C' - 64;
      key.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    DWORD written = 0;
    const bool ok = WriteConsoleInputW(input, keys, 2, &written) && written == 2;
    CloseHandle(input);
    return ok;
  }

  static std::wstring environmentBlock(const ProcessOptions& o) {
    std::set<std::string> dropped(o.unsetEnv.begin(), o.unsetEnv.end());
    for (const auto& [name, value] : o.env) dropped.insert(name);
    std::wstring block;
    if (o.inheritEnv) {
      wchar_t* env = GetEnvironmentStringsW();
      for (const wchar_t* e = env; *e != L'\0'; e += wcslen(e) + 1) {
        std::wstring_view entry(e);
        // Entries such as "=C:=C:\\dir" start with "=": their name includes it.
        const size_t eq = entry.find(L'=', 1);
        if (dropped.count(windows::Narrow(entry.substr(0, eq))) == 0) {
          block.append(entry);
          block.push_back(L'\0');
        }
      }
      FreeEnvironmentStringsW(env);
    }
    for (const auto& [name, value] : o.env) {
      block += windows::Widen(name + "=" + value);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
  }

  static HANDLE createCapture(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(windows::Widen(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  void start(const std::string& program, const ProcessOptions& o) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec) /
               ("zeve-proc-" + std::to_string(std::random_device{}()));
    if (!std::filesystem::create_directories(dir, ec)) {
      startError_ = "create capture directory: " + ec.message();
      return;
    }
    captureDir_ = dir.generic_string();

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = createCapture(captureDir_ + "/stdout");
    HANDLE err = createCapture(captureDir_ + "/stderr");

    std::wstring commandLine = windows::QuoteArgument(windows::Widen(program));
    for (const auto& a : o.args) commandLine += L" " + windows::QuoteArgument(windows::Widen(a));
    std::wstring env = environmentBlock(o);
    std::wstring cwd = windows::Widen(o.cwd);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    // A program named without a path is searched the way a command line would be. One named
    // with a path but no extension (the tests name the build's tools as on Linux) gets ".exe",
    // as a command line would give it.
    const bool hasPath = program.find_first_of("/\\") != std::string::npos;
    std::wstring application = windows::Widen(program);
    if (hasPath && std::filesystem::path(program).extension().empty()) application += L".exe";
    const BOOL ok =
        CreateProcessW(hasPath ? application.c_str() : nullptr, commandLine.data(), nullptr,
                       nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(),
                       o.cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!ok) {
      startError_ = "spawn " + program + ": error " + std::to_string(error);
      return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }

  // The output as the tests compare it: a Windows program's text output ends its lines with
  // "\r\n", read back here as "\n".
  static std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back(text[i]);
    }
    return out;
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool killed_ = false;
  bool timedOut_ = false;
  std::string startError_;
  std::string captureDir_;
};

}  // namespace zeve::testsupport
