// A request to stop from outside the program: Ctrl-C or SIGTERM on POSIX
// systems, the console's control events (Ctrl-C, Ctrl-Break, closing the
// console, logoff, shutdown) on Windows. The command line catches them so that
// an update stops at a safe point instead of in the middle of a step.
#pragma once

namespace platform {

// Call once, on the main thread, before any other thread is started: on POSIX
// systems the signals are blocked in every thread and taken by a thread of
// their own (no system call of the link threads is ever interrupted).
void CatchStopRequests();

// True once a stop was requested; any thread. A second request ends the
// process at once (status 128 + the signal's number on POSIX systems).
bool StopRequested();

}  // namespace platform
