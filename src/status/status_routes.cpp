/*
 * Builds the router for three GET routes whose bodies are produced when a request arrives: an HTML
 * page, a metrics text and a status JSON. NewStatusRouter moves the sources into one shared object
 * that the metrics and JSON handlers hold on to. MetricsText gathers figures from the sources,
 * metrics::Node() and the process into one text writer, in a fixed order.
 */
#include "status/status_routes.hpp"

#include "metrics/exposition.hpp"
#include "metrics/node_metrics.hpp"
#include "metrics/process_stats.hpp"
#include "status/listener_guard.hpp"
#include "status/status_page.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;

net::Response answer(std::string_view contentType, std::string body) {
  return net::MakeResponse(http::status::ok, contentType, std::move(body));
}

}  // namespace

std::string MetricsText(const StatusSources& s) {
  metrics::TextWriter out;
  out.Family("zeve_build_info", "gauge", "The node's version; always 1.")
      .Sample("zeve_build_info", {{"version", s.version}}, std::int64_t{1});
  // A null edge or db leaves its families out of the text, so the remaining figures are still
  // served.
  if (s.edge) s.edge->Write(out);
  metrics::Node().Write(out);
  if (s.db != nullptr) {
    // Both queue gauges read this one result instead of asking the store twice.
    auto queue = s.db->LogQueue();
    out.Gauge("zeve_log_queue_entries", "Log records accepted and not yet written.",
              static_cast<double>(queue.records));
    out.Gauge("zeve_log_queue_bytes", "Bytes of log records accepted and not yet written.",
              static_cast<double>(queue.bytes));
    out.Gauge("zeve_store_size_bytes", "Bytes of the store's files on disk.",
              static_cast<double>(s.db->SizeOnDisk()));
    auto memory = s.db->Memory();
    out.Gauge("zeve_store_memtable_bytes",
              "Bytes of the store's memtables, flushed ones kept for conflict checks included.",
              static_cast<double>(memory.memtables));
    out.Gauge("zeve_store_table_readers_bytes",
              "Bytes of the index and filter blocks of the store's open files.",
              static_cast<double>(memory.tableReaders));
    out.Gauge("zeve_store_block_cache_bytes", "Bytes in the store's block cache.",
              static_cast<double>(memory.blockCache));
  }
  metrics::WriteProcessFigures(out, metrics::ReadProcessFigures());
  return out.Take();
}

Result<net::Router> NewStatusRouter(StatusSources sources) {
  // The handlers run after this function has returned, so they share ownership of the sources. The
  // config, db and logger inside are still plain pointers, which this does not keep alive.
  auto shared = std::make_shared<const StatusSources>(std::move(sources));
  std::vector<std::string> hosts;
  if (shared->config != nullptr) hosts = shared->config->Metrics.AllowedHosts;
  // Each answers what produce gives; none reads a body.
  auto get = [&hosts](std::string_view path, auto produce, std::string_view policy = kDataPolicy) {
    // The handler copies produce because it outlives this call, while hosts is borrowed only while
    // the rows are built. The coroutine reads produce from the closure, so the closure must live
    // until the awaitable has finished.
    return ListenerRow(
        hosts, http::verb::get, std::string(path), net::BodyLimit::Unread(),
        [produce](net::Request&) -> boost::asio::awaitable<replies::Outcome> {
          co_return produce();
        },
        policy);
  };
  net::Router router;
  auto added = router.Add({
      get(
          kPagePath,
          [] { return answer("text/html; charset=utf-8", std::string(StatusPageHTML())); },
          StatusPagePolicy()),
      get(kMetricsPath,
          [shared] { return answer(metrics::kTextContentType, MetricsText(*shared)); }),
      get(kStatusPath, [shared] { return answer("application/json", StatusJSON(*shared)); }),
  });
  // One refused route fails the whole call; a partly filled router is not returned.
  if (!added) return Fail(added.error());
  return router;
}

}  // namespace zeve::status
