/*
 * Tallies what became of the calls and turns the tallies into text. A call is counted by Sent when
 * it goes out and later by either Answered or Failed, so the difference between sent and the other
 * two is what is still in flight. One mutex guards the counters, error messages and latencies,
 * because answers may be recorded while another thread sends or prints. Totals are not stored but
 * added up from the per-kind counters when asked for.
 */
#include "load_stats.hpp"

#include <algorithm>
#include <cstdio>

namespace zeve::bridgesim {
namespace {

constexpr size_t kMaxDistinctErrors = 8;

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The map is ordered, so statuses come out ascending: five 200s and one 429 give "200 x 5, 429 x
// 1".
std::string statusList(const std::map<int, uint64_t>& statuses) {
  std::string out;
  for (const auto& [status, count] : statuses) {
    if (!out.empty()) out += ", ";
    out += std::to_string(status) + " x " + std::to_string(count);
  }
  return out.empty() ? "none" : out;
}

// Clamps before narrowing: a negative duration becomes 0, and anything above about 71 minutes
// stays at UINT32_MAX instead of wrapping.
uint32_t micros(std::chrono::nanoseconds d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX));
}

}  // namespace

// Expects ascending input and returns 0 for none. With 10 samples, a share of 0.5 gives rank 5,
// the sixth smallest; a share of 1.0 would give rank 10 and is held to the last index, 9.
uint32_t Percentile(const std::vector<uint32_t>& sorted, double share) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(share * static_cast<double>(sorted.size()));
  return sorted[std::min(rank, sorted.size() - 1)];
}

void LoadStats::Sent(CallKind kind) {
  std::lock_guard lock(mu_);
  ++kinds_[static_cast<size_t>(kind)].sent;
}

void LoadStats::Answered(CallKind kind, int status, std::chrono::nanoseconds latency) {
  std::lock_guard lock(mu_);
  ++kinds_[static_cast<size_t>(kind)].statuses[status];
  latenciesMicros_.push_back(micros(latency));
}

void LoadStats::Failed(CallKind kind, const std::string& error, std::chrono::nanoseconds latency) {
  std::lock_guard lock(mu_);
  ++kinds_[static_cast<size_t>(kind)].failed;
  // Failed calls count towards the percentiles too, so time-outs show up in the slow end.
  latenciesMicros_.push_back(micros(latency));
  // Once eight different messages are held, a new one is left out of the list but still counted in
  // failed. The listed counts can therefore add up to less than the error total.
  if (errors_.size() < kMaxDistinctErrors || errors_.contains(error)) ++errors_[error];
}

uint64_t LoadStats::SentCount() const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const auto& k : kinds_) n += k.sent;
  return n;
}

uint64_t LoadStats::AnsweredCount() const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const auto& k : kinds_) {
    for (const auto& [status, count] : k.statuses) n += count;
  }
  return n;
}

uint64_t LoadStats::FailedCount() const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const auto& k : kinds_) n += k.failed;
  return n;
}

uint64_t LoadStats::StatusCount(int status) const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const auto& k : kinds_) {
    // Uses find because operator[] would insert a zero entry and cannot be called on a const map.
    if (auto it = k.statuses.find(status); it != k.statuses.end()) n += it->second;
  }
  return n;
}

std::string LoadStats::ProgressLine(std::chrono::nanoseconds elapsed) const {
  std::map<int, uint64_t> statuses;
  uint64_t sent = 0, failed = 0;
  {
    // The lock covers only the adding up; the text is built from local copies, so recording
    // answers is not held up by it.
    std::lock_guard lock(mu_);
    for (const auto& k : kinds_) {
      sent += k.sent;
      failed += k.failed;
      for (const auto& [status, count] : k.statuses) statuses[status] += count;
    }
  }
  return "[" + fixed(seconds(elapsed), 0) + "s] sent " + std::to_string(sent) + ", answered " +
         statusList(statuses) + ", errors " + std::to_string(failed);
}

std::string LoadStats::Summary(std::chrono::nanoseconds elapsed) const {
  // Held to the end, sorting included. The counting methods must not be called from here, as they
  // would lock the same non-recursive mutex again.
  std::lock_guard lock(mu_);
  // The floor keeps the rate below from dividing by zero.
  const double secs = std::max(seconds(elapsed), 1e-9);
  uint64_t sent = 0, answered = 0, failed = 0;
  std::map<int, uint64_t> statuses;
  for (const auto& k : kinds_) {
    sent += k.sent;
    failed += k.failed;
    for (const auto& [status, count] : k.statuses) {
      statuses[status] += count;
      answered += count;
    }
  }
  std::string out;
  out += "sent " + std::to_string(sent) + " in " + fixed(secs, 1) + "s (" +
         fixed(static_cast<double>(sent) / secs, 1) + "/s)\n";
  out += "answered " + std::to_string(answered) + ": " + statusList(statuses) + "\n";
  // The array index is the enum value, so kCallKinds has to match the number of enumerators.
  for (int i = 0; i < kCallKinds; ++i) {
    const auto& k = kinds_[static_cast<size_t>(i)];
    if (k.sent == 0) continue;
    out += "  " + std::string(CallKindName(static_cast<CallKind>(i))) + ": sent " +
           std::to_string(k.sent) + ", answered " + statusList(k.statuses) + ", errors " +
           std::to_string(k.failed) + "\n";
  }
  out += "errors " + std::to_string(failed) + "\n";
  for (const auto& [message, count] : errors_) {
    out += "  " + std::to_string(count) + " x " + message + "\n";
  }
  // Sorts a copy, since the method is const and the samples are kept in arrival order.
  std::vector<uint32_t> sorted = latenciesMicros_;
  std::sort(sorted.begin(), sorted.end());
  auto ms = [&](double share) { return fixed(Percentile(sorted, share) / 1000.0, 2); };
  out += "latency ms: p50 " + ms(0.50) + ", p90 " + ms(0.90) + ", p99 " + ms(0.99) + ", max " +
         fixed((sorted.empty() ? 0 : sorted.back()) / 1000.0, 2) + "\n";
  return out;
}

}  // namespace zeve::bridgesim
