// Key validations in flight: askers of the same cache key (server id and key digest) share one
// backend call, and only so many distinct calls run at once, so a flood of random keys can
// neither multiply backend calls nor starve the client the real validations need.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace zeve::bridge {

class ValidationFlights {
 public:
  struct Flight;

  // What Join gives: the flight to await (or lead), or nothing when the cap is reached.
  struct Seat {
    std::shared_ptr<Flight> flight;
    bool leader = false;  // the one that makes the backend call and must Finish it
  };

  explicit ValidationFlights(std::size_t maxInFlight) : maxInFlight_(maxInFlight) {}

  // Joins the flight of this key, or opens one while fewer than the cap are in flight.
  std::optional<Seat> Join(const std::string& key);

  // The leader's verdict: the flight leaves the table and every waiter resumes with it.
  void Finish(const std::string& key, const std::shared_ptr<Flight>& flight, Result<bool> result);

  // A waiter's side: resumes (on its own executor) once the leader finished.
  static boost::asio::awaitable<Result<bool>> Await(std::shared_ptr<Flight> flight);

  // Distinct validations now running (diagnostics and tests).
  std::size_t InFlight() const;

 private:
  const std::size_t maxInFlight_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace zeve::bridge
