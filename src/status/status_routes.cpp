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
  if (s.edge) s.edge->Write(out);
  metrics::Node().Write(out);
  if (s.db != nullptr) {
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
  auto shared = std::make_shared<const StatusSources>(std::move(sources));
  net::Router router;
  std::vector<std::string> allowedHosts;
  if (shared->config != nullptr) allowedHosts = shared->config->Metrics.AllowedHosts;
  auto get = [&allowedHosts](auto produce, std::string_view policy = kDataPolicy) {
    return Guarded(
        allowedHosts,
        [produce](net::Request& req) -> boost::asio::awaitable<net::Response> {
          if (req.method() != http::verb::get && req.method() != http::verb::head) {
            co_return net::PlainTextResponse(http::status::method_not_allowed,
                                             "405 Method Not Allowed");
          }
          co_return produce();
        },
        policy);
  };
  if (auto s = router.Handle(
          std::string(kPagePath),
          get([] { return answer("text/html; charset=utf-8", std::string(StatusPageHTML())); },
              StatusPagePolicy()));
      !s) {
    return Fail(s.error());
  }
  if (auto s = router.Handle(std::string(kMetricsPath), get([shared] {
                               return answer(metrics::kTextContentType, MetricsText(*shared));
                             }));
      !s) {
    return Fail(s.error());
  }
  if (auto s = router.Handle(std::string(kStatusPath), get([shared] {
                               return answer("application/json", StatusJSON(*shared));
                             }));
      !s) {
    return Fail(s.error());
  }
  return router;
}

}  // namespace zeve::status
