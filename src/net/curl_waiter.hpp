// Internal to the client: how the curl loop sleeps until there is work and then lets libcurl act
// on it. On Linux: epoll on the sockets curl asks to watch, an eventfd to wake it, and
// curl_multi_socket_action on just the ready sockets. On Windows: curl_multi_poll and
// curl_multi_wakeup, then curl_multi_perform.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace zeve::net::detail {

class CurlWaiter {
 public:
  // Installs its callbacks on multi, which must outlive it.
  explicit CurlWaiter(CURLM* multi);
  ~CurlWaiter();
  CurlWaiter(const CurlWaiter&) = delete;
  CurlWaiter& operator=(const CurlWaiter&) = delete;

  // Ends the current or the next WaitAndAct early; callable from any thread.
  void Wake();

  // Sleeps until a socket curl watches is ready, curl's timer is due or Wake is called, at most
  // a second (which also bounds how late a missed wake-up could be noticed); then drives the
  // transfers that can move. Finished transfers are left for curl_multi_info_read.
  void WaitAndAct();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zeve::net::detail
