// A request to stop from outside the program: Ctrl-C, SIGTERM or SIGHUP (a
// closed terminal, a lost ssh session) on POSIX systems, the console's control
// events (Ctrl-C, Ctrl-Break, closing the console, logoff, shutdown) on
// Windows, and the stop channel of a program started by another one. The
// command line catches them so that an update stops at a safe point instead
// of in the middle of a step.
#pragma once

#include <functional>

namespace platform {

// Call once, on the main thread, before any other thread is started: on POSIX
// systems the signals are blocked in every thread and taken by a thread of
// their own (no system call of the link threads is ever interrupted).
void CatchStopRequests();

// The stop channel: a program started with platform::ChildProcess (kvd03-cli's
// workers, the kvd03-cli of the window) has a pipe from its parent as its
// standard input. A console program started by a window has no console whose
// Ctrl-Break could reach it, so the parent asks it to stop by writing the line
// "stop" (ChildProcess::RequestStop); on POSIX systems too, one way on both.
// The rules:
// - "stop" is a stop request like the first Ctrl-C; more of them change
//   nothing (only the user's own second Ctrl-C or signal ends a program at
//   once, never a line of the parent). Other lines are ignored.
// - The end of the input (the parent closed it, ended or was killed) is no
//   stop request: the program goes on to its normal end. An update then
//   finishes and verifies every setting, or ends as it would have with its
//   parent there (the journal names what finishes it); nothing is left
//   half-written because the parent went away.
// Call once, after CatchStopRequests, only when the program was started that
// way (kvd03-cli's hidden --stop-channel): a detached thread reads the input
// until it ends.
void WatchStopChannel();

// True once a stop was requested; any thread. A second request by a signal or
// a console event ends the process at once (status 128 + the signal's number
// on POSIX systems), even in the middle of a transfer, once the handler set
// with OnSecondStop has said what is left.
bool StopRequested();

// What the user's second request does before the process ends: last runs on
// the thread that took the request (the main thread may be anywhere in a
// step: it must not wait for it) and prints what finishes the update. It
// returns true to end the process now; false when the program ends by itself
// (a box ends its workers and still prints each one's result). Any thread;
// an empty function: the process ends without a word.
void OnSecondStop(std::function<bool()> last);

// True once the stop channel's input ended (its parent closed it, ended or was
// killed); any thread. Always false without WatchStopChannel.
bool StopChannelEnded();

}  // namespace platform
