// The edge routes' store calls run on the store workers, never on an I/O thread: while every
// worker is held, each route's call waits in the workers' queue and "/health" on the same (only)
// I/O thread still answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "edge_test_support.hpp"
#include "util/worker_pool.hpp"

namespace zeve::edge_api {
namespace {

using testing::EdgeNode;
using testing::Reply;

// Occupies the pool's only worker until Release.
class HeldWorker {
 public:
  explicit HeldWorker(util::WorkerPool& pool) {
    std::promise<void> holding;
    auto held = holding.get_future();
    pool.Submit([released = released_, holding = std::move(holding)]() mutable {
      holding.set_value();
      released.wait();
    });
    held.wait();
  }
  ~HeldWorker() { Release(); }
  void Release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
};

void waitQueued(util::WorkerPool& pool, std::size_t n) {
  for (int i = 0; i < 4000 && pool.Queued() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pool.Queued(), n);
}

TEST(StoreWork, HealthAnswersWhileEdgeStoreCallsWait) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/v1/stats?server_id=s1", ""},
      {"GET", "/v1/logs?server_id=s1", ""},
      {"GET", "/v1/players?server_id=s1", ""},
      {"POST", "/v1/cleanup", R"({"cutoffDate":"2020-01-01T00:00:00Z"})"},
      {"POST", "/v1/logs/batch", R"({"logs":[]})"},
      {"POST", "/v1/players/batch", R"({"players":[]})"},
      {"POST", "/v1/samples/batch", R"({"uptime":[],"playerCount":[]})"},
  };
  auto pool = std::make_shared<util::WorkerPool>(1);
  EdgeNode node(listeners::RouterOptions{.edgeStoreWork = pool}, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HeldWorker held(*pool);
    auto call = std::async(std::launch::async, [&] { return node.Send(c.method, c.path, c.body); });
    waitQueued(*pool, 1);  // the route's store call waits for the held worker

    Reply health = node.Get("/health", "");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    held.Release();
    EXPECT_EQ(call.get().status, 200);
  }
}

}  // namespace
}  // namespace zeve::edge_api
