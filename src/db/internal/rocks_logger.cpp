/*
 * Formats each RocksDB message, on the stack when it is short, and writes it to stderr as one
 * timestamped line.
 */
#include "db/internal/rocks_logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "util/time.hpp"

namespace zeve::db {

void StderrRocksLogger::Logv(const char* format, va_list ap) {
  char buffer[1024];
  va_list copy;
  // The first vsnprintf uses up its argument list, so ap is saved for a second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string message;
  // n leaves out the terminating NUL: 1023 characters fit the buffer, 1024 take the heap path.
  if (static_cast<size_t>(n) < sizeof buffer) {
    message.assign(buffer, static_cast<size_t>(n));
  } else {
    message.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(message.data(), message.size(), format, ap);
    message.resize(static_cast<size_t>(n));
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  // One fwrite per line so lines from several threads never interleave.
  std::string line = "RocksDB " + ConsoleTimestamp() + " " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::shared_ptr<rocksdb::Logger> NewStderrRocksLogger() {
  return std::make_shared<StderrRocksLogger>();
}

}  // namespace zeve::db
