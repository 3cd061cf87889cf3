/*
 * Appends log entries to one file per local day and keeps the latest failures in memory. The
 * public calls compose a message and details and end in write, which under one lock stamps the
 * time, builds the entry, remembers it if it is ERROR or FATAL and appends its text to the file
 * that dayFile returns. The open descriptor, its date and the remembered entries are shared
 * between threads, so dayFile and closeLocked need mu_ held by their caller. Failures of the
 * logger itself are not returned to the code that logs.
 */
#include "logs/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logs/call_site.hpp"
#include "util/console.hpp"
#include "util/files.hpp"

namespace zeve::logs {
namespace {

// A failure is only reported on the console and the logger carries on; write still tries to open a
// file for each entry.
void ensureDir(std::string_view dir) {
  if (auto s = files::MkdirAll(std::string(dir), 0755); !s) {
    console::Out("Failed to create logs directory: " + s.error().message());
  }
}

}  // namespace

Logger::Logger(std::string logsDir, Clock clock)
    : logsDir_(std::move(logsDir)), clock_(std::move(clock)) {
  ensureDir(logsDir_);
}

Logger::~Logger() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void Logger::SetLogsDir(std::string_view dir) {
  std::lock_guard lock(mu_);
  logsDir_ = std::string(dir);
  ensureDir(logsDir_);
}

void Logger::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

// May be called with no file open, which -1 marks. Resetting both fields makes the next dayFile
// call open a file instead of reusing a closed descriptor.
void Logger::closeLocked() {
  if (currentFile_ >= 0) ::close(currentFile_);
  currentFile_ = -1;
  currentDate_.clear();
}

Result<int> Logger::dayFile(const std::string& date) {
  // The day changes only when an entry is written: the first entry after midnight brings a new
  // date, fails this test and moves on to a new file.
  if (currentFile_ >= 0 && currentDate_ == date) return currentFile_;
  // Closing first means that a failed open leaves no file and no date behind, so the next entry
  // tries to open again.
  closeLocked();
  std::string name = "errors_" + date + ".log";
  // An empty directory gives a path relative to the working directory, not one starting with "/".
  // Both "logs" and "logs/" lead to "logs/errors_<date>.log".
  std::string path = logsDir_.empty()         ? name
                     : logsDir_.back() == '/' ? logsDir_ + name
                                              : logsDir_ + "/" + name;
  int fd = files::OpenForAppend(path, 0644);
  if (fd < 0) return Fail("failed to open log file", files::SystemError("open", path, errno));
  currentFile_ = fd;
  currentDate_ = date;
  return fd;
}

void Logger::write(std::string_view level, std::string_view component, std::string_view message,
                   std::string_view err, const Details& details, const Site& site) {
  // The lock is taken before the clock is read, so entries reach the file in the order of their
  // clock readings.
  std::lock_guard lock(mu_);
  // One reading serves both the timestamp and the file's date, so an entry made just before
  // midnight cannot land in the next day's file.
  Time now = clock_ ? clock_() : Time::Now();

  LogEntry entry;
  entry.Timestamp = LocalTimestampMillis(now);
  entry.Level = std::string(level);
  entry.Component = std::string(component);
  entry.Message = std::string(message);
  entry.Details = details;
  entry.Error = std::string(err);
  if (site.line() != 0 && site.file_name()[0] != '\0') {
    entry.File = CallSiteFile(site.file_name());
    entry.Line = static_cast<int>(site.line());
    entry.Function = SimpleFunctionName(site.function_name());
  }

  // Remembered before the file is opened, so RecentErrors shows the entry even when the log file
  // cannot be opened.
  if (level == kLevelError || level == kLevelFatal) {
    recentErrors_.push_back(entry);
    // One entry is added at a time, so dropping one is enough: the 21st pushes out the oldest.
    if (recentErrors_.size() > kRecentErrors) recentErrors_.pop_front();
  }

  auto fd = dayFile(LocalDate(now));
  if (!fd) {
    console::Out("Failed to get log file: " + fd.error().message());
    return;
  }
  (void)files::WriteAll(*fd, FormatEntry(entry), currentDate_);  // write errors are ignored
}

// Returns copies made under the lock, so the caller can read them while other threads go on
// logging.
std::vector<LogEntry> Logger::RecentErrors() {
  std::lock_guard lock(mu_);
  return {recentErrors_.begin(), recentErrors_.end()};
}

void Logger::Info(std::string_view component, std::string_view message, const Details& details,
                  Site site) {
  write(kLevelInfo, component, message, {}, details, site);
}

void Logger::Error(std::string_view component, std::string_view message, std::string_view err,
                   const Details& details, Site site) {
  write(kLevelError, component, message, err, details, site);
}

void Logger::Error(std::string_view component, std::string_view message, const zeve::Error& err,
                   const Details& details, Site site) {
  write(kLevelError, component, message, err.message(), details, site);
}

void Logger::LogHTTPError(std::string_view component, std::string_view method, std::string_view url,
                          int statusCode, std::string_view err, std::string_view responseBody,
                          Site site) {
  std::string message = "HTTP request failed: " + std::string(method) + " " + std::string(url) +
                        " returned status " + std::to_string(statusCode);
  Details details{{"method", boost::json::value(method)},
                  {"url", boost::json::value(url)},
                  {"statusCode", boost::json::value(statusCode)},
                  {"responseBody", boost::json::value(responseBody)}};
  // The site is passed on explicitly; left to its default, it would name this line instead of the
  // caller's.
  Error(component, message, err, details, site);
}

void Logger::LogHTTPError(std::string_view component, std::string_view method, std::string_view url,
                          int statusCode, const zeve::Error& err, std::string_view responseBody,
                          Site site) {
  // The explicit string_view selects the overload that takes text, so the message and details are
  // built in one place.
  LogHTTPError(component, method, url, statusCode, std::string_view(err.message()), responseBody,
               site);
}

void Logger::LogConnectionError(std::string_view component, std::string_view host, int port,
                                std::string_view err, Site site) {
  std::string message = "Connection failed to " + std::string(host) + ":" + std::to_string(port);
  Details details{{"host", boost::json::value(host)}, {"port", boost::json::value(port)}};
  Error(component, message, err, details, site);
}

void Logger::LogConnectionError(std::string_view component, std::string_view host, int port,
                                const zeve::Error& err, Site site) {
  LogConnectionError(component, host, port, std::string_view(err.message()), site);
}

void Logger::LogDatabaseError(std::string_view component, std::string_view operation,
                              std::string_view err, std::string_view query, Site site) {
  std::string message = "Database operation failed: " + std::string(operation);
  // The query goes only into the details; the message names just the operation.
  Details details{{"operation", boost::json::value(operation)},
                  {"query", boost::json::value(query)}};
  Error(component, message, err, details, site);
}

void Logger::LogDatabaseError(std::string_view component, std::string_view operation,
                              const zeve::Error& err, std::string_view query, Site site) {
  LogDatabaseError(component, operation, std::string_view(err.message()), query, site);
}

// Calls write directly because Error would record the level as ERROR. The call returns like the
// others, so stopping is left to the caller.
void Logger::LogStartupError(std::string_view component, std::string_view phase,
                             std::string_view err, Site site) {
  std::string message = "Startup failed during: " + std::string(phase);
  Details details{{"phase", boost::json::value(phase)}};
  write(kLevelFatal, component, message, err, details, site);
}

void Logger::LogStartupError(std::string_view component, std::string_view phase,
                             const zeve::Error& err, Site site) {
  LogStartupError(component, phase, std::string_view(err.message()), site);
}

// Concurrent first calls wait for a single construction, as C++ guarantees for local statics.
// "logs" is relative, so the place of the files depends on the working directory.
Logger& GetLogger() {
  // Never destroyed: tasks that still log while the process exits must not meet a dead logger.
  static Logger* const instance = new Logger("logs");
  return *instance;
}

}  // namespace zeve::logs
