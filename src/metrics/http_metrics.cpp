/*
 * Counts answered requests by route and status, measures how long they took and writes both out
 * with the number of open connections. A route's index picks the same position in names_ and
 * series_, which the constructor fills to equal length. Answered and Write share no lock here, so
 * a page written meanwhile may show a request in the counter but not yet in the histogram.
 */
#include "metrics/http_metrics.hpp"

#include <algorithm>

namespace zeve::metrics {
namespace {

std::vector<std::string> withOther(std::vector<std::string> routes) {
  // Must stay last: Answered sends unknown indexes to the final series.
  routes.emplace_back("other");
  return routes;
}

}  // namespace

HttpMetrics::HttpMetrics(std::vector<std::string> routes) : names_(withOther(std::move(routes))) {
  // Each series is held by pointer because its atomic counters cannot be moved when the vector
  // grows.
  for (std::size_t i = 0; i < names_.size(); ++i) series_.push_back(std::make_unique<Series>());
}

void HttpMetrics::Answered(std::size_t route, unsigned status,
                           std::chrono::nanoseconds elapsed) noexcept {
  // With three named routes there are four series, so index 9 becomes 3, "other".
  Series& s = *series_[std::min(route, series_.size() - 1)];
  // Keeps the array index in range; a status outside the limits is counted at the nearest one.
  status = std::clamp(status, kMinStatus, kMaxStatus);
  s.byStatus[status - kMinStatus].fetch_add(1, std::memory_order_relaxed);
  // Converted to seconds: 250 ms is observed as 0.25.
  s.latency.Observe(std::chrono::duration<double>(elapsed).count());
}

std::uint64_t HttpMetrics::Requests(std::string_view route, unsigned status) const {
  auto it = std::find(names_.begin(), names_.end(), route);
  // Unlike Answered, an unknown route or status gives 0 here and is not mapped to a neighbour.
  if (it == names_.end() || status < kMinStatus || status > kMaxStatus) return 0;
  return series_[static_cast<std::size_t>(it - names_.begin())]->byStatus[status - kMinStatus].load(
      std::memory_order_relaxed);
}

void HttpMetrics::Write(TextWriter& out) const {
  out.Family("zeve_http_requests_total", "counter",
             "Requests of the edge API and bridge answered, by route and status.");
  for (std::size_t r = 0; r < names_.size(); ++r) {
    for (unsigned status = kMinStatus; status <= kMaxStatus; ++status) {
      std::uint64_t n = series_[r]->byStatus[status - kMinStatus].load(std::memory_order_relaxed);
      // A pair of route and status appears only once it has been counted, which keeps the page
      // short.
      if (n == 0) continue;
      // Labels hold views, so the text needs a named string that lives until Sample returns.
      std::string code = std::to_string(status);
      out.Sample("zeve_http_requests_total", {{"route", names_[r]}, {"status", code}}, n);
    }
  }
  out.Family("zeve_http_request_duration_seconds", "histogram",
             "Time from a request's start to its answer, by route.");
  for (std::size_t r = 0; r < names_.size(); ++r) {
    auto snapshot = series_[r]->latency.Read();
    // The last cumulative count is the total, so routes without requests are left out.
    if (snapshot.cumulative.back() == 0) continue;
    out.HistogramSamples("zeve_http_request_duration_seconds", {{"route", names_[r]}}, snapshot);
  }
  out.Gauge("zeve_http_open_connections", "Connections to the edge API and bridge open now.",
            static_cast<double>(open_.Value()));
}

}  // namespace zeve::metrics
