#include <windows.h>

#include "core/stop_signals.hpp"

namespace zeve::core {
namespace {

// Manual reset: once set it stays set, so later requests change nothing.
HANDLE stopRequested = nullptr;

// Runs on a thread the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopRequested);
      return TRUE;  // handled: the process goes on to its orderly stop
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process at once. Waiting here leaves it to the orderly stop on
      // the main thread, whose exit ends this thread too (the system ends the process if that
      // takes longer than it grants).
      SetEvent(stopRequested);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void BlockStopSignals() {
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitForStopSignal() { WaitForSingleObject(stopRequested, INFINITE); }

}  // namespace zeve::core
