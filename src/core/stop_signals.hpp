// Stop requests from outside as one request the main thread waits for: SIGINT and SIGTERM on
// Linux; Ctrl+C, Ctrl+Break and closing the console window on Windows. Only the first request
// counts; later ones (a second Ctrl+C during the stop) are absorbed and change nothing.
#pragma once

namespace zeve::core {

// Takes over the stop requests, and on Linux ignores SIGPIPE (a peer that goes away mid-write is
// an error on that write, not the end of the node). Call on the main thread before any other
// thread starts: on Linux the signals are blocked, and threads inherit the blocked set.
void BlockStopSignals();

// Waits until a stop is requested.
void WaitForStopSignal();

}  // namespace zeve::core
