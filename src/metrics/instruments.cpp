/*
 * Counts observations into separate buckets without a lock and adds the buckets up into running
 * totals when read.
 */
#include "metrics/instruments.hpp"

#include <algorithm>

namespace zeve::metrics {

Histogram::Histogram(std::span<const double> upperBounds)
    : bounds_(upperBounds.begin(), upperBounds.end()), counts_(bounds_.size() + 1) {}

void Histogram::Observe(double value) noexcept {
  auto at = std::lower_bound(bounds_.begin(), bounds_.end(), value);  // first bound >= value
  // With bounds 1, 2 and 5, a value of 2 lands in slot 1 and a value of 7 in slot 3, the extra one
  // for +Inf.
  counts_[static_cast<std::size_t>(at - bounds_.begin())].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.upperBounds = bounds_;
  std::uint64_t running = 0;
  for (const auto& c : counts_) {
    running += c.load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace zeve::metrics
