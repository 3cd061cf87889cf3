// The routes of the second listener (metrics.listen): the Prometheus metrics, the status page
// and the small JSON the page refreshes itself from. Nothing here needs the edge token, and
// nothing here shows one.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "db/database.hpp"
#include "logs/logger.hpp"
#include "metrics/http_metrics.hpp"
#include "net/router.hpp"
#include "util/error.hpp"

namespace zeve::status {

inline constexpr std::string_view kPagePath = "/";
inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kStatusPath = "/status.json";

// What the routes read. All of it must outlive the listener.
struct StatusSources {
  const config::Config* config = nullptr;
  db::Database* db = nullptr;
  logs::Logger* logger = nullptr;
  std::shared_ptr<const metrics::HttpMetrics> edge;  // the edge listener's traffic; may be null
  std::string version;
  std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
};

// The router of the metrics listener. Its handlers read counters, the store's queue depth and
// size on disk (a directory listing) inline: the listener has an I/O thread of its own, so this
// never holds up the edge API.
Result<net::Router> NewStatusRouter(StatusSources sources);

// The text of the metrics page and of the status JSON (for tests and the routes).
std::string MetricsText(const StatusSources& sources);
std::string StatusJSON(const StatusSources& sources);

}  // namespace zeve::status
