/*
 * Lets askers of one key share a single backend call. Join seats the first asker as leader and
 * later ones as waiters; the waiters suspend in Await until the leader calls Finish, which stores
 * the result and resumes them. The table's lock and a flight's own lock are never held together.
 */
#include "bridge/auth_flights.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace zeve::bridge {

struct ValidationFlights::Flight {
  std::mutex mu;
  std::optional<Result<bool>> result;
  // Each resumes one waiter on its own executor.
  std::vector<std::move_only_function<void()>> waiters;
};

std::optional<ValidationFlights::Seat> ValidationFlights::Join(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto it = flights_.find(key); it != flights_.end()) return Seat{it->second, false};
  if (flights_.size() >= maxInFlight_) return std::nullopt;
  auto flight = std::make_shared<Flight>();
  flights_.emplace(key, flight);
  return Seat{std::move(flight), true};
}

void ValidationFlights::Finish(const std::string& key, const std::shared_ptr<Flight>& flight,
                               Result<bool> result) {
  {
    std::lock_guard lock(mu_);
    // The pointer check keeps a later flight of the same key in the table if this one has already
    // left it.
    if (auto it = flights_.find(key); it != flights_.end() && it->second == flight) {
      flights_.erase(it);
    }
  }
  std::vector<std::move_only_function<void()>> waiters;
  {
    std::lock_guard lock(flight->mu);
    flight->result = std::move(result);
    // Swapped out so that the resumes run without the flight's lock, which a resumed waiter takes
    // again in Await.
    waiters.swap(flight->waiters);
  }
  for (auto& resume : waiters) resume();
}

boost::asio::awaitable<Result<bool>> ValidationFlights::Await(std::shared_ptr<Flight> flight) {
  namespace asio = boost::asio;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        // Keeps the waiter's executor from running out of work while the waiter is suspended.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::move_only_function<void()> resume = [handler = std::move(handler),
                                                  work = std::move(work)]() mutable {
          auto executor = work.get_executor();
          asio::post(executor, std::move(handler));
        };
        // Checking and queueing under one lock means that Finish either sees this waiter or has
        // already left a result.
        std::unique_lock lock(flight->mu);
        if (!flight->result) {
          flight->waiters.push_back(std::move(resume));
          return;
        }
        lock.unlock();
        resume();  // finished in the meantime
      },
      asio::use_awaitable);
  std::lock_guard lock(flight->mu);
  co_return *flight->result;
}

std::size_t ValidationFlights::InFlight() const {
  std::lock_guard lock(mu_);
  return flights_.size();
}

}  // namespace zeve::bridge
