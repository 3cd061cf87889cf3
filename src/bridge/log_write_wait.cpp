// g++ 12 pairs Asio's coroutine-frame allocation (aligned_alloc) with its delete after inlining
// and warns about a mismatch that is not there (Asio frees that memory with aligned_free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "bridge/log_write_wait.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zeve::bridge {
namespace {

namespace asio = boost::asio;

// One per io_context: the calls of that context whose records the writer has finished wait here
// and are resumed together by one posted function. The writer finishes a whole group of records
// at once, so one hand-off (and at most one wake-up of the I/O thread) serves the whole group
// instead of one per call. While any call of the context waits, the context is kept running.
template <typename Handler>
class StoredResumer : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit StoredResumer(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  // On the context's own thread, before the record is offered.
  void Begin(const asio::any_io_executor& executor) {
    std::lock_guard lock(mu_);
    if (waiting_++ == 0) work_.emplace(executor);
  }

  // On the writer's thread (or the offering thread for a refusal).
  void Finish(Handler handler, const Status& result) {
    std::lock_guard lock(mu_);
    finished_.emplace_back(std::move(handler), result);
    if (scheduled_) return;
    scheduled_ = true;
    asio::post(work_->get_executor(), [this] { resumeFinished(); });
  }

 private:
  using Work = asio::executor_work_guard<asio::any_io_executor>;

  void resumeFinished() {
    std::vector<std::pair<Handler, Status>> ready;
    std::optional<Work> lastWork;
    {
      std::lock_guard lock(mu_);
      ready.swap(finished_);
      scheduled_ = false;
      waiting_ -= ready.size();
      // Released only after the posted function has run: nothing this context owes is pending.
      if (waiting_ == 0) {
        lastWork.emplace(std::move(*work_));
        work_.reset();
      }
    }
    for (auto& [handler, result] : ready) std::move(handler)(std::move(result));
  }

  void shutdown() override {
    std::lock_guard lock(mu_);
    finished_.clear();
    work_.reset();
  }

  std::mutex mu_;
  std::vector<std::pair<Handler, Status>> finished_;
  size_t waiting_ = 0;
  bool scheduled_ = false;
  std::optional<Work> work_;
};

}  // namespace

boost::asio::awaitable<Status> WriteServerLogAndWait(db::Database& db, db::ServerLog log) {
  std::optional<db::ServerLog> held(std::move(log));
  auto initiate = [&db, &held](auto handler) {
    using Resumer = StoredResumer<decltype(handler)>;
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    auto& resumer = asio::use_service<Resumer>(asio::query(executor, asio::execution::context));
    resumer.Begin(executor);
    db.WriteServerLog(*held,
                      [&resumer, handler = std::move(handler)](const Status& result) mutable {
                        resumer.Finish(std::move(handler), result);
                      });
    held.reset();
  };
  auto stored = asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      std::move(initiate), asio::use_awaitable);
  Status result = co_await std::move(stored);
  co_return result;
}

}  // namespace zeve::bridge
