// What the simulator sent and what came back: counts per kind of call and per status, transport
// errors, latencies, and the progress and summary lines printed from them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "game_server.hpp"

namespace zeve::bridgesim {

class LoadStats {
 public:
  void Sent(CallKind kind);
  void Answered(CallKind kind, int status, std::chrono::nanoseconds latency);
  void Failed(CallKind kind, const std::string& error, std::chrono::nanoseconds latency);

  uint64_t SentCount() const;
  uint64_t AnsweredCount() const;
  uint64_t FailedCount() const;
  // Answers with this status, all kinds together.
  uint64_t StatusCount(int status) const;

  std::string ProgressLine(std::chrono::nanoseconds elapsed) const;
  std::string Summary(std::chrono::nanoseconds elapsed) const;

 private:
  struct PerKind {
    uint64_t sent = 0;
    uint64_t failed = 0;
    std::map<int, uint64_t> statuses;
  };

  mutable std::mutex mu_;
  std::array<PerKind, kCallKinds> kinds_{};
  std::map<std::string, uint64_t> errors_;  // by message, a few kept
  std::vector<uint32_t> latenciesMicros_;   // every answered or failed call
};

// The value below which the given share (0..1) of the sorted samples lies.
uint32_t Percentile(const std::vector<uint32_t>& sorted, double share);

}  // namespace zeve::bridgesim
