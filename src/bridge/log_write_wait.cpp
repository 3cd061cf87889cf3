// g++ 12 pairs Asio's coroutine-frame allocation (aligned_alloc) with its delete after inlining
// and warns about a mismatch that is not there (Asio frees that memory with aligned_free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "bridge/log_write_wait.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace zeve::bridge {

boost::asio::awaitable<Status> WriteServerLogAndWait(db::Database& db, const db::ServerLog& log) {
  auto initiate = [&db, &log](auto handler) {
    // The work guard keeps the executor's context running until the answer has been posted.
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    db.WriteServerLog(log, [handler = std::move(handler),
                            work = std::move(work)](const Status& result) mutable {
      // Runs on the log writer's thread: the coroutine resumes on its own executor instead.
      auto executor = work.get_executor();
      boost::asio::post(executor, [handler = std::move(handler), result]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  auto stored = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Status)>(
      std::move(initiate), boost::asio::use_awaitable);
  Status result = co_await std::move(stored);
  co_return result;
}

}  // namespace zeve::bridge
