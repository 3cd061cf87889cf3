// Starting the successor on Windows: CreateProcess with the same command line, in the same
// working directory and environment and on the same console, with standard input from NUL.
#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "autoupdate/process_ops.hpp"
#include "util/files.hpp"
#include "util/windows_text.hpp"

namespace zeve::autoupdate {
namespace {

Error windowsError(std::string_view op, std::string_view path) {
  return files::SystemError(op, path, windows::ErrnoOf(GetLastError()));
}

HANDLE inheritable(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE)
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

}  // namespace

Result<std::vector<std::string>> currentCommandLine() {
  int count = 0;
  std::unique_ptr<wchar_t*, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (!args || count == 0) return Fail("read command line: empty command line");
  std::vector<std::string> argv;
  for (int i = 0; i < count; ++i) argv.push_back(windows::Narrow(args.get()[i]));
  return argv;
}

Result<std::string> resolveCommand(const std::string& name) {
  if (name.empty()) return Fail("exec: no command");
  // The program's own folder, the working directory, the system folders, then PATH; ".exe"
  // added when the name has no extension.
  wchar_t found[MAX_PATH];
  const DWORD n =
      SearchPathW(nullptr, windows::Widen(name).c_str(), L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH)
    return Fail("exec: \"" + name + "\": executable file not found in %PATH%");
  return windows::Narrow({found, n});
}

Result<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& argv) {
  std::wstring commandLine;
  for (const auto& arg : argv) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += windows::QuoteArgument(windows::Widen(arg));
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));

  // Only handles marked inheritable pass on: the standard ones above. The listener, the store's
  // files and the log files are opened not inheritable.
  PROCESS_INFORMATION process{};
  const BOOL ok = CreateProcessW(windows::Widen(path).c_str(), commandLine.data(), nullptr, nullptr,
                                 TRUE, 0, nullptr, nullptr, &startup, &process);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) return Fail(windowsError("start", path));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<pid_t>(process.dwProcessId);
}

}  // namespace zeve::autoupdate
