// The process's own figures, read at each scrape (from /proc on Linux, from the process's own
// counters on Windows): resident memory, open descriptors (handles on Windows), CPU time, start
// time.
#pragma once

#include <cstdint>

#include "metrics/exposition.hpp"

namespace zeve::metrics {

struct ProcessFigures {
  std::uint64_t residentBytes = 0;
  std::uint64_t openFds = 0;
  std::uint64_t maxFds = 0;
  double cpuSeconds = 0;
  double startTimeUnix = 0;
};

ProcessFigures ReadProcessFigures();

// The conventional process_* families.
void WriteProcessFigures(TextWriter& out, const ProcessFigures& figures);

}  // namespace zeve::metrics
