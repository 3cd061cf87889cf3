#include "metrics/process_stats.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zeve::metrics {
namespace {

// Seconds since the epoch at which the system booted ("btime" of /proc/stat).
double bootTimeUnix() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);

  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The command name is in parentheses and may hold blanks: count fields after its end.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; rest >> field; ++i) {  // field 3 is the state
      if (i == 14) f.cpuSeconds += std::stod(field) / static_cast<double>(ticks);  // utime
      if (i == 15) f.cpuSeconds += std::stod(field) / static_cast<double>(ticks);  // stime
      if (i == 22) f.startTimeUnix = bootTimeUnix() + std::stod(field) / static_cast<double>(ticks);
      if (i == 24) f.residentBytes = std::stoull(field) * static_cast<std::uint64_t>(page);
      if (i >= 24) break;
    }
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++f.openFds;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) f.maxFds = limit.rlim_cur;
  return f;
}

}  // namespace zeve::metrics
