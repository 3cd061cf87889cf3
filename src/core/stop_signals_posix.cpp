#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "core/stop_signals.hpp"

namespace zeve::core {
namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void WaitForStopSignal() {
  // The signals stay blocked afterwards, so later ones stay pending and are never taken.
  const sigset_t set = stopSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return;
    if (errno != EINTR) return;
  }
}

}  // namespace zeve::core
