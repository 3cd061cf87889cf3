// The process-wide error log: one file per local day in the logs directory, each entry written
// as a human-readable block and as one JSON line. Safe to use from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "logs/entry.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace zeve::logs {

// Call sites: every operation takes a trailing std::source_location defaulted to its caller's
// line. A function F that logs on behalf of its own caller takes a defaulted source_location
// itself and passes it down, so the entry names the line that called F (and that line's
// function). Convenience operations record the line that called them.
class Logger {
 public:
  using Clock = std::function<Time()>;
  using Site = std::source_location;

  // A logger writing into logsDir (created with its missing parents). clock gives the time of
  // each entry; empty means the system clock. GetLogger() gives the process-wide instance; other
  // instances are for tests.
  explicit Logger(std::string logsDir, Clock clock = nullptr);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Takes effect when the next file is opened (next date change or after Close).
  void SetLogsDir(std::string_view dir);
  // Closes the open file; the next entry opens the day's file again.
  void Close();

  void Info(std::string_view component, std::string_view message, const Details& details = {},
            Site site = Site::current());
  // err: the error's text; empty means no error.
  void Error(std::string_view component, std::string_view message, std::string_view err = {},
             const Details& details = {}, Site site = Site::current());
  void Error(std::string_view component, std::string_view message, const zeve::Error& err,
             const Details& details = {}, Site site = Site::current());

  // "HTTP request failed: <method> <url> returned status <code>" (ERROR).
  void LogHTTPError(std::string_view component, std::string_view method, std::string_view url,
                    int statusCode, std::string_view err, std::string_view responseBody,
                    Site site = Site::current());
  void LogHTTPError(std::string_view component, std::string_view method, std::string_view url,
                    int statusCode, const zeve::Error& err, std::string_view responseBody,
                    Site site = Site::current());
  // "Connection failed to <host>:<port>" (ERROR).
  void LogConnectionError(std::string_view component, std::string_view host, int port,
                          std::string_view err, Site site = Site::current());
  void LogConnectionError(std::string_view component, std::string_view host, int port,
                          const zeve::Error& err, Site site = Site::current());
  // "Database operation failed: <operation>" (ERROR).
  void LogDatabaseError(std::string_view component, std::string_view operation,
                        std::string_view err, std::string_view query, Site site = Site::current());
  void LogDatabaseError(std::string_view component, std::string_view operation,
                        const zeve::Error& err, std::string_view query,
                        Site site = Site::current());
  // "Startup failed during: <phase>" (FATAL).
  void LogStartupError(std::string_view component, std::string_view phase, std::string_view err,
                       Site site = Site::current());
  void LogStartupError(std::string_view component, std::string_view phase, const zeve::Error& err,
                       Site site = Site::current());

  // The last ERROR and FATAL entries written, oldest first (at most kRecentErrors), for the
  // status page.
  static constexpr std::size_t kRecentErrors = 20;
  std::vector<LogEntry> RecentErrors();

 private:
  void write(std::string_view level, std::string_view component, std::string_view message,
             std::string_view err, const Details& details, const Site& site);
  // The open file of the date, opening it (and closing the previous one) when needed. mu_ held.
  Result<int> dayFile(const std::string& date);
  void closeLocked();

  std::string logsDir_;
  std::mutex mu_;  // guards the fields below and every write: one whole entry at a time
  int currentFile_ = -1;
  std::string currentDate_;
  Clock clock_;
  std::deque<LogEntry> recentErrors_;
};

// The one process-wide logger, made on the first call (writing into "logs"). It lives until the
// process ends, so tasks still running at exit can use it.
Logger& GetLogger();

}  // namespace zeve::logs
