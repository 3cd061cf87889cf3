// Internal to the client: the one libcurl multi loop of the process, on a thread of its own,
// started at the first async call. Transfers are handed over through a queue and the loop is
// woken through its CurlWaiter, which also waits for curl's sockets and drives curl.
// Completions run on the loop's thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/curl_easy_pool.hpp"
#include "net/curl_transfer.hpp"
#include "net/curl_waiter.hpp"

namespace zeve::net::detail {

class CurlLoop {
 public:
  using Completion = std::move_only_function<void(Result<ClientResponse>)>;
  struct Pending;  // a submitted transfer with its completion

  static CurlLoop& Instance();

  // An id for Submit and Cancel, taken before submitting so that a cancellation handler can be
  // installed before the transfer can complete.
  std::uint64_t NextId() { return nextId_.fetch_add(1) + 1; }

  // Runs the exchange; `done` is called exactly once, on the loop's thread (or on the caller's,
  // when the loop is being shut down).
  void Submit(std::uint64_t id, ClientOptions options, ClientRequest request, Completion done);

  // Aborts the transfer if it is still running; its completion gets a errc::kCanceled error.
  void Cancel(std::uint64_t id);

  // Ends the running transfers with an error, then stops and joins the thread.
  void Shutdown();

  ~CurlLoop();

 private:
  struct Job {
    std::uint64_t id = 0;
    std::unique_ptr<Pending> pending;
  };

  CurlLoop();
  void run();
  void wake();
  // Stops the thread; failPending decides whether running transfers complete (with an error)
  // or are abandoned (at process exit, when their executors may already be gone).
  void stop(bool failPending);

  CURLM* multi_;
  EasyPool handles_;  // idle handles, none of them in the multi handle
  std::unique_ptr<CurlWaiter> waiter_;
  std::atomic<std::uint64_t> nextId_{0};

  std::mutex mu_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool failPendingOnStop_ = true;
  std::vector<Job> incoming_;
  std::vector<std::uint64_t> cancels_;
};

}  // namespace zeve::net::detail
