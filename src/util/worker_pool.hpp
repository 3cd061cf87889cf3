// A few threads for blocking work (store calls) that must never run on an I/O thread. A
// coroutine awaits Run: the work runs on a worker and the coroutine resumes on its own executor,
// so the I/O thread keeps serving other connections meanwhile.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zeve::util {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts `threads` workers (at least one).
  explicit WorkerPool(std::size_t threads);
  // Runs the jobs still queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; jobs start in the order queued.
  void Submit(Job job);

  // Jobs queued and not yet started (diagnostics and tests).
  std::size_t Queued();

  // Runs fn() on a worker and gives its result; an exception fn lets out is rethrown here. The
  // awaiting coroutine is not cancellable while fn runs: fn's effects are never left half-known.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> Run(F fn);

 private:
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> WorkerPool::Run(F fn) {
  namespace asio = boost::asio;
  using T = std::invoke_result_t<F&>;
  std::optional<T> result;
  std::exception_ptr failure;
  // The frame stays suspended until the handler runs, so the job may refer to its locals.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        // Keeps the awaiting io_context running while the job is away from it.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        Submit([&, handler = std::move(handler), work = std::move(work)]() mutable {
          try {
            result.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
          auto executor = work.get_executor();
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace zeve::util
