// Child processes: kvd03-cli updates a box of devices with one worker process
// per device (itself, started again with a worker option), and the window runs
// kvd03-cli for several devices. The parent reads the child's standard output
// and error through pipes and asks it to stop through its standard input, the
// stop channel (platform/StopRequest.h: the line "stop"; the end of the input
// is no stop request).
//
// Threads: one object belongs to the thread that started it; ReadOutput and
// ReadErrors may each run on a thread of their own (they block), RequestStop
// on any thread while the object lives. Wait() is called once, after both
// streams ended or when the caller no longer reads them.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// This program's executable, to start it again (argv0 when the system does
// not tell).
std::string OwnExecutable(const char* argv0);

class ChildProcess {
public:
    ChildProcess() = default;
    // Waits for the child's end when Wait() was not called (never leaves a
    // zombie nor open pipes behind).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with args. Its standard output and error go to pipes of
    // this object; its standard input is the stop channel, whose writing end
    // only this object holds (no other child inherits it): the child must
    // watch it (platform::WatchStopChannel; kvd03-cli's --stop-channel). It
    // runs in a process group of its own: a Ctrl-C on the terminal reaches
    // only the parent, which passes it on with RequestStop. On Windows, a
    // parent without a console window (the window program, or a child of it)
    // starts it without one: no console window ever shows. False, with error
    // set, when it could not be started.
    bool Start(const std::vector<std::string>& args, std::string& error);

    // Block until the child wrote something, which is appended to text; false
    // once the stream has ended (the child closed it or ended).
    bool ReadOutput(std::string& text);
    bool ReadErrors(std::string& text);

    // Asks the child to stop at its safe point: writes "stop" on its stop
    // channel, once (later calls do nothing); never blocks, never raises
    // SIGPIPE, does nothing when the child has already ended.
    void RequestStop();

    // Ends the child at once (SIGKILL; TerminateProcess on Windows), in the
    // middle of whatever it does: for a child that overran its bound or when
    // the user asked twice. Does nothing once Wait() returned. On the thread
    // that calls Wait().
    void Kill();

    // Waits for the child's end. Its exit status; -N when it was ended by
    // signal N (POSIX); -1 when it never started.
    int Wait();
    // The child's process id (0 before Start).
    unsigned long Id() const { return id; }
    // The signal that ended it, as a word ("SIGKILL"), for an exit status from Wait().
    static std::string EndDescription(int status);

private:
    unsigned long id = 0;
    bool waited = false;
    std::atomic<bool> stopSent{false};
    int status = -1;
#ifdef _WIN32
    void* process = nullptr;  // HANDLE
    void* in = nullptr;       // HANDLE, the stop channel's writing end
    void* out = nullptr;      // HANDLE, read end
    void* err = nullptr;      // HANDLE, read end
#else
    int in = -1;  // the stop channel's writing end (a socket: no SIGPIPE)
    int out = -1;
    int err = -1;
#endif
};

// A worker whose parent ended (or closed the pipes) goes on to its safe end:
// writes to a closed pipe fail instead of ending the process.
void IgnoreBrokenPipe();

// Makes the standard output a data channel: returns a stream on it (line
// buffered); what the program prints on stdout from then on goes to standard
// error instead. nullptr when that cannot be done (stdout stays as it was).
std::FILE* SeparateDataOutput();

}  // namespace platform
