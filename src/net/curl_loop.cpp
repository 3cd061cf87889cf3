#include "net/curl_loop.hpp"

#include <unordered_map>

namespace zeve::net::detail {
namespace {

// Idle connections kept open for reuse, over every host.
constexpr long kCachedConnections = 256;
// Connections open at once to one host.
constexpr long kConnectionsPerHost = 64;
// Idle easy handles kept for the next transfers: about as many as can run at once to a host.
constexpr std::size_t kIdleHandles = 64;

}  // namespace

struct CurlLoop::Pending {
  Pending(EasyPool& handles, ClientOptions options, ClientRequest request, Completion completion)
      : pool(handles), easy(handles.Take()), done(std::move(completion)) {
    if (easy != nullptr) {
      transfer = std::make_unique<CurlTransfer>(easy, options, std::move(request));
    } else {
      url = std::move(request.url);
      method = std::move(request.method);
    }
  }
  ~Pending() {
    transfer.reset();
    pool.Give(easy);
  }

  Error aborted(std::string_view why, ErrorCode code) const {
    if (transfer) return transfer->Aborted(why, code);
    return Error(method + " " + url + ": " + std::string(why), code);
  }

  EasyPool& pool;
  CURL* easy;
  std::unique_ptr<CurlTransfer> transfer;
  Completion done;
  std::string url, method;  // kept only when the handle could not be created
};

namespace {

// Completes and frees a pending transfer; the completion runs after the handle is released.
void complete(std::unique_ptr<CurlLoop::Pending>& pending, Result<ClientResponse> result);

}  // namespace

CurlLoop& CurlLoop::Instance() {
  static CurlLoop loop;
  return loop;
}

CurlLoop::CurlLoop() : handles_(kIdleHandles) {
  EnsureCurlInitialized();
  multi_ = curl_multi_init();
  waiter_ = std::make_unique<CurlWaiter>(multi_);
  // Keep idle connections for reuse. libcurl's default cache holds four per transfer running at
  // the moment, so after a burst of calls it closes most of the connections the burst opened,
  // and the next burst connects again.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
  // Beyond this many connections to one host, transfers wait for a free one rather than open
  // more: a burst of forwarded calls reuses a bounded set of connections to the backend.
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
}

CurlLoop::~CurlLoop() {
  stop(false);
  curl_multi_cleanup(multi_);
  waiter_.reset();
}

void CurlLoop::wake() { waiter_->Wake(); }

void CurlLoop::Submit(std::uint64_t id, ClientOptions options, ClientRequest request,
                      Completion done) {
  auto pending = std::make_unique<Pending>(handles_, options, std::move(request), std::move(done));
  if (pending->easy == nullptr) {
    auto error = pending->aborted("cannot create a libcurl handle", errc::kNone);
    auto callback = std::move(pending->done);
    pending.reset();
    callback(Fail(std::move(error)));
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      if (!running_) {
        running_ = true;
        thread_ = std::thread([this] { run(); });
      }
      // The loop takes every queued job at once: only the first one queued needs to wake it.
      const bool wakeLoop = incoming_.empty();
      incoming_.push_back(Job{id, std::move(pending)});
      if (wakeLoop) wake();
      return;
    }
  }
  // Shutting down right now: refuse rather than start the loop again underneath the shutdown.
  auto error = pending->aborted("http client is shutting down", errc::kCanceled);
  auto callback = std::move(pending->done);
  pending.reset();
  callback(Fail(std::move(error)));
}

void CurlLoop::Cancel(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (!running_) return;
  cancels_.push_back(id);
  wake();
}

void CurlLoop::Shutdown() { stop(true); }

void CurlLoop::stop(bool failPending) {
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopping_) return;
    stopping_ = true;
    failPendingOnStop_ = failPending;
    wake();
  }
  thread_.join();
  std::lock_guard lock(mu_);
  running_ = false;
  stopping_ = false;
}

void CurlLoop::run() {
  std::unordered_map<std::uint64_t, std::unique_ptr<Pending>> active;
  std::unordered_map<CURL*, std::uint64_t> idOf;

  auto finishOne = [&](std::uint64_t id, Result<ClientResponse> result) {
    auto it = active.find(id);
    if (it == active.end()) return;
    auto pending = std::move(it->second);
    active.erase(it);
    idOf.erase(pending->easy);
    curl_multi_remove_handle(multi_, pending->easy);
    complete(pending, std::move(result));
  };

  for (;;) {
    std::vector<Job> incoming;
    std::vector<std::uint64_t> cancels;
    bool stop = false;
    bool failPending = true;
    {
      std::lock_guard lock(mu_);
      incoming.swap(incoming_);
      cancels.swap(cancels_);
      stop = stopping_;
      failPending = failPendingOnStop_;
    }
    for (auto& job : incoming) {
      CURLMcode rc = curl_multi_add_handle(multi_, job.pending->easy);
      if (rc != CURLM_OK) {
        auto error = job.pending->aborted(curl_multi_strerror(rc), errc::kNone);
        complete(job.pending, Fail(std::move(error)));
        continue;
      }
      idOf[job.pending->easy] = job.id;
      active[job.id] = std::move(job.pending);
    }
    for (auto id : cancels) {
      auto it = active.find(id);
      if (it == active.end()) continue;  // already finished
      finishOne(id, Fail(it->second->aborted("request canceled", errc::kCanceled)));
    }
    if (stop) {
      for (auto& [id, pending] : active) {
        curl_multi_remove_handle(multi_, pending->easy);
        if (failPending) {
          complete(pending, Fail(pending->aborted("http client shut down", errc::kCanceled)));
        } else {
          // At exit the completion's executor may be gone: neither run nor destroy it.
          (void)pending.release();
        }
      }
      return;
    }

    waiter_->WaitAndAct();
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = idOf.find(msg->easy_handle);
      if (it == idOf.end()) continue;
      auto id = it->second;
      auto& pending = active.at(id);
      finishOne(id, pending->transfer->Finish(msg->data.result));
    }
  }
}

namespace {

void complete(std::unique_ptr<CurlLoop::Pending>& pending, Result<ClientResponse> result) {
  auto callback = std::move(pending->done);
  pending.reset();
  if (callback) callback(std::move(result));
}

}  // namespace

}  // namespace zeve::net::detail
