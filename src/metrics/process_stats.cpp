/*
 * Turns one already gathered set of process figures into metric families; a figure its reader
 * could not get keeps its default 0 and is still written.
 */
#include "metrics/process_stats.hpp"

namespace zeve::metrics {

void WriteProcessFigures(TextWriter& out, const ProcessFigures& f) {
  out.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
            static_cast<double>(f.residentBytes));
  out.Gauge("process_open_fds", "Open file descriptors.", static_cast<double>(f.openFds));
  out.Gauge("process_max_fds", "Most file descriptors the process may open.",
            static_cast<double>(f.maxFds));
  // A counter, not a gauge, because CPU time only grows while the process lives.
  out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.")
      .Sample("process_cpu_seconds_total", {}, f.cpuSeconds);
  out.Gauge("process_start_time_seconds",
            "Start time of the process since the Unix epoch in seconds.", f.startTimeUnix);
}

}  // namespace zeve::metrics
