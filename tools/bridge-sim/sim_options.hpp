// The simulator's settings and their command-line flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace zeve::bridgesim {

struct SimOptions {
  std::string url = "http://127.0.0.1:8080";  // the node
  std::string apiKey = "dev-bridge-key";
  int servers = 3;
  std::string serverPrefix = "gmod-sim-";
  std::chrono::nanoseconds duration = std::chrono::seconds(30);        // zero: until interrupted
  std::chrono::nanoseconds heartbeatEvery = std::chrono::seconds(10);  // per server; zero: none
  double deltaRate = 0.2;     // per server per second; zero: none
  double logRate = 2;         // per server per second; zero: none
  int playersPerServer = 50;  // the pool joins and leaves draw from
  int concurrency = 16;       // requests in flight at most
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds reportEvery = std::chrono::seconds(10);  // zero: only the summary
  uint64_t seed = 0;                                                // zero: from the clock
  // When set, one line per log line answered 200 ("server id [n]", the start of its message) is
  // written there, so a check can compare what was acknowledged with what was stored.
  std::string ackedFile;
};

enum class ParseOutcome { kRun, kHelp, kError };

struct ParsedOptions {
  ParseOutcome outcome = ParseOutcome::kRun;
  SimOptions options;
  std::string message;  // usage text for kHelp, error and usage for kError
};

ParsedOptions ParseSimOptions(const std::vector<std::string>& args);

}  // namespace zeve::bridgesim
