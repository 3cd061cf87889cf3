// Log retention: removes the server logs older than a period in the background, one range
// deletion per server over its time-ordered keys ("log:<server>:<time>:<id>"), so the work does
// not grow with the number of entries removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "db/internal/log_blocks.hpp"
#include "db/internal/rocks.hpp"
#include "util/error.hpp"
#include "util/periodic_task.hpp"
#include "util/time.hpp"

namespace zeve::db {

// Removes every server's log records logged before the whole second of cutoff, and those logged
// after farAhead that were received before cutoff, in one write (db/internal/log_removal), then
// compacts the ranges so the space is given back. Gives the number of servers that lost records.
Result<std::size_t> DeleteLogsBefore(RocksDB* db, LogSpace& space, const Time& cutoff,
                                     const Time& farAhead, std::atomic<bool>* canceled = nullptr);

// The background thread that applies a retention period: a sweep at once, then one per
// interval, until stopped.
class LogRetention {
 public:
  // Runs one sweep with the cutoff "now less the period"; canceled turns true when the sweep
  // should end early.
  using SweepFn = std::function<void(const Time& cutoff, std::atomic<bool>* canceled)>;

  LogRetention(std::chrono::nanoseconds period, SweepFn sweep);
  ~LogRetention();
  LogRetention(const LogRetention&) = delete;
  LogRetention& operator=(const LogRetention&) = delete;

  // Cancels a sweep under way and wakes the wait; returns at once.
  void RequestStop();
  // RequestStop, then joins the thread; a sweep under way finishes first (or sooner when it
  // watches its canceled flag).
  void Stop();

  // Time between sweeps: a quarter of the period, between 1 s and 10 minutes.
  static std::chrono::milliseconds IntervalFor(std::chrono::nanoseconds period);

 private:
  const std::chrono::nanoseconds period_;
  const SweepFn sweep_;
  std::atomic<bool> canceled_{false};
  std::unique_ptr<util::PeriodicTask> task_;
};

}  // namespace zeve::db
