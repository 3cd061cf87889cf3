/*
 * Adds the POST route that writes a checkpoint of the store. The handler is a coroutine that
 * checks the secret, then the body, and then hands the work to a one-thread pool and awaits it.
 * The handler shares ownership of the pool but holds the database by reference, so the database
 * must outlive the route.
 */
#include "status/control_routes.hpp"

#include <openssl/crypto.h>

#include <filesystem>
#include <memory>

#include "replies/reply.hpp"
#include "status/listener_guard.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/worker_pool.hpp"

namespace zeve::status {
namespace {

namespace http = net::http;

constexpr std::size_t kMaxControlBody = 64 * 1024;

// The sizes must match first because CRYPTO_memcmp reads the same length from both sides. Its
// running time does not depend on where the bytes differ, so timing does not tell how much of a
// guess was right.
bool sameSecret(std::string_view given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

Status AddControlRoutes(net::Router& router, db::Database& db, std::string secret,
                        const std::vector<std::string>& allowedHosts) {
  using replies::Refusal;
  using replies::Refuse;
  // One checkpoint at a time, away from the listener's only I/O thread.
  auto work = std::make_shared<util::WorkerPool>(1);
  auto checkpoint = [&db, work, secret = std::move(secret)](
                        net::Request& req) -> boost::asio::awaitable<replies::Outcome> {
    // The secret comes before the body, so a request without it gets a 401 whatever its body
    // holds.
    if (!sameSecret(req.Header(kControlSecretHeader), secret)) {
      co_return Refuse(Refusal::kWrongControlSecret);
    }
    auto body = json::ParseFirst(req.body());
    std::string dir;
    // The read's status can be dropped because the test below decides: text that does not parse or
    // is not an object leaves dir empty and is refused there.
    if (body && body->is_object()) (void)json::ReadString(body->as_object(), "dir", dir);
    if (dir.empty() || !std::filesystem::path(dir).is_absolute()) {
      co_return Refuse(Refusal::kInvalidCheckpointBody);
    }
    // The job borrows dir from the coroutine's frame, which stays alive because the coroutine
    // awaits the job before it goes on.
    auto running = work->Run([&db, &dir] { return db.Checkpoint(dir); });
    Status made = co_await std::move(running);
    // The empty prefix makes the store's error the whole message.
    if (!made) co_return Refuse(replies::StoreFailed("", made.error()));
    json::Writer w;
    w.BeginObject().Member("dir", dir).EndObject();
    co_return replies::JSONResponse(http::status::ok, w.Take());
  };
  return router.Add({ListenerRow(allowedHosts, http::verb::post, std::string(kCheckpointPath),
                                 net::BodyLimit::Bytes(kMaxControlBody), std::move(checkpoint))});
}

}  // namespace zeve::status
