#include "platform/StopRequest.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_stopRequested{false};

// Runs on a thread of its own. Closing the console, logoff and shutdown end
// the process when the handler returns: give the update time to reach its safe
// point and write its journal first.
BOOL WINAPI OnConsoleControl(DWORD event) {
    // A second Ctrl-C does not wait for the safe point: the default handler
    // ends the process.
    if (g_stopRequested.exchange(true) &&
        (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
        return FALSE;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
        event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

}  // namespace

void CatchStopRequests() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopRequested() { return g_stopRequested; }

}  // namespace platform
