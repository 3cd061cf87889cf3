// Plays the simulated servers against a node: schedules every server's calls at their rates,
// sends them on the async HTTP client with at most `concurrency` in flight, and counts what comes
// back.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "load_stats.hpp"
#include "sim_options.hpp"

namespace zeve::bridgesim {

// Runs until the duration has passed or stop turns true, then waits for the calls in flight.
// progress, when set, gets a line every reportEvery.
void RunSimulation(const SimOptions& options, const std::atomic<bool>& stop, LoadStats& stats,
                   const std::function<void(const std::string&)>& progress);

}  // namespace zeve::bridgesim
