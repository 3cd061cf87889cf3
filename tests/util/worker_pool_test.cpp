#include "util/worker_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <stdexcept>
#include <string>
#include <thread>

namespace zeve::util {
namespace {

namespace asio = boost::asio;

// The job runs on a worker, not on the awaiting thread; the coroutine resumes on its own
// executor with the result, and the io_context keeps running while the job is away.
TEST(WorkerPool, RunsOffTheAwaitingThreadAndResumesOnIt) {
  WorkerPool pool(2);
  asio::io_context ctx;
  const auto ioThread = std::this_thread::get_id();
  std::thread::id jobThread;
  std::thread::id resumedOn;
  std::string result;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto job = pool.Run([&] {
          jobThread = std::this_thread::get_id();
          return std::string("stored");
        });
        result = co_await std::move(job);
        resumedOn = std::this_thread::get_id();
      },
      asio::detached);
  ctx.run();
  EXPECT_EQ(result, "stored");
  EXPECT_NE(jobThread, ioThread);
  EXPECT_EQ(resumedOn, ioThread);
}

TEST(WorkerPool, ExceptionOfTheJobReachesTheAwaiter) {
  WorkerPool pool(1);
  asio::io_context ctx;
  std::string caught;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        try {
          auto job = pool.Run([]() -> int { throw std::runtime_error("store gone"); });
          co_await std::move(job);
        } catch (const std::exception& e) {
          caught = e.what();
        }
      },
      asio::detached);
  ctx.run();
  EXPECT_EQ(caught, "store gone");
}

TEST(WorkerPool, QueuedJobsRunBeforeTheWorkersEnd) {
  int ran = 0;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 5; ++i) pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace zeve::util
