#include "net/curl_waiter.hpp"

namespace zeve::net::detail {

struct CurlWaiter::State {
  CURLM* multi = nullptr;
};

CurlWaiter::CurlWaiter(CURLM* multi) : state_(std::make_unique<State>()) { state_->multi = multi; }

CurlWaiter::~CurlWaiter() = default;

void CurlWaiter::Wake() { curl_multi_wakeup(state_->multi); }

void CurlWaiter::WaitAndAct() {
  constexpr int kLongestMs = 1000;
  // curl_multi_poll waits on curl's own sockets and its timer, and returns early on a wake-up.
  curl_multi_poll(state_->multi, nullptr, 0, kLongestMs, nullptr);
  int running = 0;
  curl_multi_perform(state_->multi, &running);
}

}  // namespace zeve::net::detail
