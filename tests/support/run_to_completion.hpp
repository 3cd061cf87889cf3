// Runs a coroutine to its end from a plain test: the io_context runs until the coroutine
// finishes, and what escapes it is rethrown in the test.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace zeve::testsupport {

// On ctx, which is restarted first (a test may run several coroutines on one context).
template <typename T>
T RunToCompletion(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  ctx.restart();
  ctx.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// On an io_context of its own.
template <typename T>
T RunToCompletion(boost::asio::awaitable<T> task) {
  boost::asio::io_context ctx;
  return RunToCompletion(ctx, std::move(task));
}

}  // namespace zeve::testsupport
