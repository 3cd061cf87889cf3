/*
 * Writes whole lines to stdout and stderr. Out and Log first build the full text, newline
 * included; writeLine then writes and flushes it under one mutex for both streams, so concurrent
 * lines do not mix.
 */
#include "util/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "util/time.hpp"

namespace zeve::console {
namespace {
std::mutex& consoleMutex() {
  static std::mutex mu;
  return mu;
}

void writeLine(FILE* stream, const std::string& line) {
  std::lock_guard lock(consoleMutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}
}  // namespace

void Out(std::string_view line) {
  std::string s(line);
  s.push_back('\n');
  writeLine(stdout, s);
}

void Log(std::string_view message) {
  std::string s = ConsoleTimestamp();
  s.push_back(' ');
  s.append(message);
  s.push_back('\n');
  writeLine(stderr, s);
}

}  // namespace zeve::console
