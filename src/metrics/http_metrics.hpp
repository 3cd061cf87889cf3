// Request and connection metrics of one HTTP server: requests by route and status, their
// latencies, and the connections open now. Observes the server (net::RequestObserver).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"
#include "metrics/instruments.hpp"
#include "net/request_observer.hpp"

namespace zeve::metrics {

class HttpMetrics final : public net::RequestObserver {
 public:
  // routes: the router's paths, each at its route's index (net::Router::Paths).
  explicit HttpMetrics(std::vector<std::string> routes);

  void Answered(std::size_t route, unsigned status,
                std::chrono::nanoseconds elapsed) noexcept override;
  void ConnectionOpened() noexcept override { open_.Add(1); }
  void ConnectionClosed() noexcept override { open_.Add(-1); }

  // Requests answered on route (its path; "other" for unknown paths) with this status.
  std::uint64_t Requests(std::string_view route, unsigned status) const;

  void Write(TextWriter& out) const;

 private:
  static constexpr unsigned kMinStatus = 100;
  static constexpr unsigned kMaxStatus = 599;
  struct Series {
    Series() : latency(kLatencyBuckets) {}
    std::array<std::atomic<std::uint64_t>, kMaxStatus - kMinStatus + 1> byStatus{};
    Histogram latency;
  };
  const std::vector<std::string> names_;         // the routes, then "other"
  std::vector<std::unique_ptr<Series>> series_;  // one per name
  Gauge open_;
};

}  // namespace zeve::metrics
