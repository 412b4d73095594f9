#include "platform/StopRequest.h"

#include <windows.h>

#include "platform/StopRequestSystem.h"

namespace platform {

namespace {

// Runs on a thread of its own. Closing the console, logoff and shutdown end
// the process when the handler returns: give the update time to reach its safe
// point and write its journal first.
BOOL WINAPI OnConsoleControl(DWORD event) {
    // A second Ctrl-C does not wait for the safe point: the default handler
    // ends the process. Not in a child on its parent's console: a Ctrl-Break
    // typed there reaches the child and its parent at once, and the parent's
    // "stop" line may come first; a second key ends the parent, the child
    // still stops at its safe point.
    if (stopsource::Record() && !stopsource::ChannelWatched() &&
        (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
        return stopsource::SecondStop() ? FALSE : TRUE;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

}  // namespace

void CatchStopRequests() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool stopsource::ReadInput(char* buffer, size_t size, size_t& got) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    // The parent's end closed (it ended or was killed): ERROR_BROKEN_PIPE.
    if (!ReadFile(in, buffer, static_cast<DWORD>(size), &n, nullptr) || n == 0) return false;
    got = n;
    return true;
}

}  // namespace platform
