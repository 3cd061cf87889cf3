#include "core/edge_router.hpp"

#include "net/request.hpp"
#include "util/json_writer.hpp"

namespace zeve::core {

// Until the edge API lands, the node answers only its open health route.
Result<net::Router> NewEdgeRouter(db::Database& /*db*/, config::Config& cfg,
                                  crypto::Manager& /*keys*/) {
  net::Router router;
  auto health = [&cfg](net::Request&) -> boost::asio::awaitable<net::Response> {
    json::Writer w;
    w.BeginObject();
    w.Member("instanceId", cfg.Instance.ID);
    w.Member("status", "healthy");
    w.Member("version", "1.0.0");
    w.EndObject();
    co_return net::MakeResponse(net::http::status::ok, "application/json", w.Take() + "\n");
  };
  if (auto s = router.Handle("/health", health); !s) return Fail(s.error());
  return router;
}

}  // namespace zeve::core
