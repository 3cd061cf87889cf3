// The node's metric instruments: counters, gauges and fixed-bucket histograms made of relaxed
// atomics, so counting on a request's path takes no lock and never waits.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zeve::metrics {

// Only ever grows. On a cache line of its own: counters bumped by different threads do not
// slow each other down.
class alignas(64) Counter {
 public:
  void Add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A value that goes up and down, or is set.
class alignas(64) Gauge {
 public:
  void Set(std::int64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void Add(std::int64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  std::int64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// Observations counted into fixed buckets (upper bounds, ascending) plus the sum. Reading while
// others observe gives each bucket's value at some moment of the read, which is all a scrape
// needs.
class Histogram {
 public:
  explicit Histogram(std::span<const double> upperBounds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(double value) noexcept;

  struct Snapshot {
    std::vector<double> upperBounds;
    std::vector<std::uint64_t> cumulative;  // per bound, then +Inf last
    double sum = 0;
  };
  Snapshot Read() const;

 private:
  std::vector<double> bounds_;
  std::vector<std::atomic<std::uint64_t>> counts_;  // one per bound, then one for +Inf
  std::atomic<double> sum_{0};
};

// Counters for a fixed set of label values (an enumeration's), one each.
template <std::size_t N>
class CounterSet {
 public:
  explicit constexpr CounterSet(std::array<std::string_view, N> labels) : labels_(labels) {}
  void Add(std::size_t which, std::uint64_t n = 1) noexcept { counters_[which].Add(n); }
  std::uint64_t Value(std::size_t which) const noexcept { return counters_[which].Value(); }
  std::string_view Label(std::size_t which) const { return labels_[which]; }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<std::string_view, N> labels_;
  std::array<Counter, N> counters_{};
};

// Bucket bounds in seconds for request latencies: 0.5 ms to 10 s.
inline constexpr std::array<double, 14> kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace zeve::metrics
