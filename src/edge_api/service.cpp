// NewEdgeService and the open health route.
#include "edge_api/service.hpp"

#include <exception>
#include <utility>

#include "replies/reply.hpp"
#include "util/json_writer.hpp"

namespace zeve::edge_api {
namespace {

// Workers for the edge routes' store calls: a long clean-up occupies one, the other stays free.
constexpr std::size_t kEdgeStoreWorkers = 2;

}  // namespace

Result<std::shared_ptr<EdgeService>> NewEdgeService(db::Database& db, const config::Config& cfg,
                                                    std::shared_ptr<util::WorkerPool> storeWork) {
  try {
    if (!storeWork) storeWork = std::make_shared<util::WorkerPool>(kEdgeStoreWorkers);
    return std::shared_ptr<EdgeService>(new EdgeService{db, cfg, std::move(storeWork)});
  } catch (const std::exception& e) {
    return Fail(std::string("failed to build edge api service: ") + e.what());
  }
}

EdgeService::Step EdgeService::handleHealth(net::Request&) {
  json::Writer w;
  w.BeginObject()
      .Member("instanceId", config.Instance.Id)
      .Member("status", "healthy")
      .Member("version", "1.0.0")
      .EndObject();
  co_return replies::JSONResponse(net::http::status::ok, w.Take());
}

}  // namespace zeve::edge_api
