/*
 * Blocks SIGINT and SIGTERM in the calling thread, ignores SIGPIPE, and returns the blocked set so
 * that the caller can hand it to the wait.
 */
#include "core/stop_signals.hpp"

#include <pthread.h>

#include <cerrno>

namespace zeve::core {

sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return set;
}

int WaitForStopSignal(const sigset_t& set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return sig;
    if (errno != EINTR) return 0;
  }
}

}  // namespace zeve::core
