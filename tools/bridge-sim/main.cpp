// bridge-sim: plays any number of game servers against a node — heartbeats, player joins and
// leaves, log lines at set rates — and prints what it sent and what was answered. Doubles as a
// load generator.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "load_stats.hpp"
#include "net/http_client.hpp"
#include "sim_options.hpp"
#include "simulation.hpp"
#include "util/console.hpp"

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  using namespace zeve;
  using namespace zeve::bridgesim;

  auto parsed = ParseSimOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.outcome == ParseOutcome::kHelp) {
    std::fputs(parsed.message.c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == ParseOutcome::kError) {
    std::fputs(parsed.message.c_str(), stderr);
    return 2;
  }
  const SimOptions& o = parsed.options;
  // A background job keeps ignoring Ctrl+C (as shells start it); its starter stops it instead.
  if (std::signal(SIGINT, onSignal) == SIG_IGN) std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, onSignal);

  console::Out("bridge-sim: " + std::to_string(o.servers) + " server(s) against " + o.url +
               (o.duration.count() > 0 ? "" : " until interrupted"));
  LoadStats stats;
  const auto start = std::chrono::steady_clock::now();
  RunSimulation(o, gStop, stats, [](const std::string& line) { console::Out(line); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  net::ShutdownAsyncClient();

  std::string summary = stats.Summary(elapsed);
  if (!summary.empty() && summary.back() == '\n') summary.pop_back();
  console::Out(summary);
  // Nothing answered at all: the node is not there (or the flags point elsewhere).
  return stats.SentCount() > 0 && stats.AnsweredCount() == 0 ? 1 : 0;
}
