// Interrupt and termination signals as a stop request the main thread waits for. The signals are
// blocked in every thread (threads inherit the mask of the thread that starts them), so they stay
// pending until the main thread takes one; later ones are never taken and change nothing.
#pragma once

#include <signal.h>

namespace zeve::core {

// Blocks SIGINT and SIGTERM in the calling thread, and ignores SIGPIPE (a peer that goes away
// mid-write is an error on that write, not the end of the node). Call on the main thread before
// any other thread starts. Gives the blocked set.
sigset_t BlockStopSignals();

// Waits until one of the signals in set arrives and gives its number.
int WaitForStopSignal(const sigset_t& set);

}  // namespace zeve::core
