#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include "metrics/process_stats.hpp"

namespace zeve::metrics {
namespace {

// FILETIME counts 100 ns intervals; as a time, since 1601-01-01.
double seconds(const FILETIME& t) {
  ULARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  return static_cast<double>(v.QuadPart) / 1e7;
}

constexpr double kUnixEpochIn1601Seconds = 11644473600.0;

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  HANDLE self = GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(self, &memory, sizeof memory)) f.residentBytes = memory.WorkingSetSize;
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles)) f.openFds = handles;
  // Windows sets no per-process limit on handles worth reporting: process_max_fds stays 0.
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    f.cpuSeconds = seconds(kernel) + seconds(user);
    f.startTimeUnix = seconds(created) - kUnixEpochIn1601Seconds;
  }
  return f;
}

}  // namespace zeve::metrics
