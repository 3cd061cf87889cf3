// Log retention: removes the server logs older than a period in the background, one range
// deletion per server over its time-ordered keys ("log:<server>:<time>:<id>"), so the work does
// not grow with the number of entries removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "db/internal/index_rebuilder.hpp"
#include "db/internal/rocks.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::db {

// The server id of a log key: the text between "log:" and the ":" that starts the time
// ("YYYY-MM-DDT..."). nullopt for a key of another form.
std::optional<std::string_view> LogKeyServer(std::string_view key);

// Removes every server's log records logged before the whole second of cutoff, one DeleteRange
// per server with older records, in one write, then compacts those ranges so the space is given
// back. Gives the number of servers whose old records were removed. A server id that is another
// one followed by ":" and a digit shares that server's key range: when the sweep sees such a
// server, the enclosing one keeps its records (reported as an error once the others are done).
// Servers are found by seeking past each one's times, so such a nested id that sorts among the
// enclosing server's times is not seen, and neither swept nor protected; bridge server ids
// ("gmod-...", "fivem-...") never take that form.
Result<std::size_t> DeleteLogsBefore(RocksDB* db, const Time& cutoff,
                                     std::atomic<bool>* canceled = nullptr);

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

  // Ends the waits and joins the thread; a sweep under way finishes first (or sooner when it
  // watches Canceled()).
  void Stop();

  // Time between sweeps: a quarter of the period, between 1 s and 10 minutes.
  static std::chrono::milliseconds IntervalFor(std::chrono::nanoseconds period);

 private:
  const std::chrono::nanoseconds period_;
  const SweepFn sweep_;
  StopSignal stop_;
  std::atomic<bool> canceled_{false};
  std::thread thread_;
};

}  // namespace zeve::db
