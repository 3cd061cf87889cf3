#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "net/curl_waiter.hpp"

namespace zeve::net::detail {

struct CurlWaiter::State {
  CURLM* multi = nullptr;
  int epoll = -1;
  int wakeFd = -1;
  // Touched on the loop's thread only (curl calls onTimer from inside its calls there).
  std::optional<std::chrono::steady_clock::time_point> timerDue;

  // libcurl's callbacks: which sockets to watch for what, and when its timer is due.
  static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    const int epoll = static_cast<State*>(self)->epoll;
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = socket;
    if (epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &ev) != 0 && errno == ENOENT) {
      epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &ev);
    }
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* self) {
    auto& state = *static_cast<State*>(self);
    if (timeoutMs < 0) {
      state.timerDue.reset();
    } else {
      state.timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return 0;
  }

  // How long the loop may sleep: until curl's timer is due, at most a second.
  int waitMilliseconds() const {
    constexpr int kLongest = 1000;
    if (!timerDue) return kLongest;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*timerDue - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLongest));
  }
};

CurlWaiter::CurlWaiter(CURLM* multi) : state_(std::make_unique<State>()) {
  state_->multi = multi;
  state_->epoll = epoll_create1(EPOLL_CLOEXEC);
  state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state_->wakeFd;
  epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wakeFd, &ev);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, state_.get());
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::onTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, state_.get());
}

CurlWaiter::~CurlWaiter() {
  close(state_->wakeFd);
  close(state_->epoll);
}

void CurlWaiter::Wake() {
  const std::uint64_t one = 1;
  (void)!write(state_->wakeFd, &one, sizeof one);  // a full counter already means "wake up"
}

void CurlWaiter::WaitAndAct() {
  // Let curl act on just the ready sockets: its cost follows the activity, not the transfers
  // open.
  epoll_event events[64];
  const int ready = epoll_wait(state_->epoll, events, 64, state_->waitMilliseconds());
  int running = 0;
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == state_->wakeFd) {
      std::uint64_t count;
      (void)!read(state_->wakeFd, &count, sizeof count);
      continue;
    }
    int flags = 0;
    if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
    if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
    curl_multi_socket_action(state_->multi, fd, flags, &running);
  }
  if (state_->timerDue && std::chrono::steady_clock::now() >= *state_->timerDue) {
    state_->timerDue.reset();  // curl sets the next one from inside the call
    curl_multi_socket_action(state_->multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

}  // namespace zeve::net::detail
