#include "status/control_routes.hpp"

#include <openssl/crypto.h>

#include <filesystem>
#include <memory>

#include "api/response.hpp"
#include "status/listener_guard.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/worker_pool.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;

constexpr std::size_t kMaxControlBody = 64 * 1024;

bool sameSecret(std::string_view given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

Status AddControlRoutes(net::Router& router, db::Database& db, std::string secret,
                        const std::vector<std::string>& allowedHosts) {
  // One checkpoint at a time, away from the listener's only I/O thread.
  auto work = std::make_shared<util::WorkerPool>(1);
  net::RouteOptions options;
  options.maxBody = kMaxControlBody;
  return router.Handle(
      std::string(kCheckpointPath),
      Guarded(allowedHosts,
              [&db, work, secret = std::move(secret)](
                  net::Request& req) -> boost::asio::awaitable<net::Response> {
                if (req.method() != http::verb::post) co_return api::MethodNotAllowed("POST");
                if (!sameSecret(req.Header(kControlSecretHeader), secret)) {
                  co_return api::ErrorResponse(http::status::unauthorized, "UNAUTHORIZED",
                                               "X-Zeve-Control does not hold this start's secret");
                }
                auto body = json::ParseFirst(req.body());
                std::string dir;
                if (body && body->is_object())
                  (void)json::ReadString(body->as_object(), "dir", dir);
                if (dir.empty() || !std::filesystem::path(dir).is_absolute()) {
                  co_return api::ErrorResponse(http::status::bad_request, "INVALID_JSON",
                                               "the body must name an absolute \"dir\"");
                }
                auto running = work->Run([&db, &dir] { return db.Checkpoint(dir); });
                Status made = co_await std::move(running);
                if (!made) {
                  co_return api::ErrorResponse(http::status::internal_server_error,
                                               "DATABASE_ERROR", made.error().message());
                }
                json::Writer w;
                w.BeginObject().Member("dir", dir).EndObject();
                co_return api::JSONResponse(http::status::ok, w.Take());
              }),
      std::move(options));
}

}  // namespace zeve::status
