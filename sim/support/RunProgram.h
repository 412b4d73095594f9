// Test support: runs a program to its end and keeps what it printed.
//
//     ProgramRun run = RunProgram({"/path/to/prog", "arg"}, 60000);
//     EXPECT_EQ(run.exitStatus, 0);
//     EXPECT_NE(run.out.find("done"), std::string::npos);
//
// The program inherits the environment (KVD_HIDSIM_BUS of a SimBus included);
// its standard input is empty, not a terminal. Linux only, like the bus.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;     // exit status; -1 when it did not start, was killed or timed out
    bool timedOut = false;   // killed after timeoutMs
    std::string out;         // standard output
    std::string err;         // standard error
    bool signalled = false;  // SignalWhen's signal was sent
};

// A signal sent to the program once its standard output so far (or anything
// else the test watches, such as a file) says so: asked every 20 ms at most.
struct SignalWhen {
    std::function<bool(const std::string& out)> when;
    int number = 9;  // SIGKILL
    // Once signalled: the same signal once more when this says so (a second Ctrl-C).
    std::function<bool(const std::string& out)> again;
};

// args[0] is the program's path. Kills the program (SIGKILL) when it is still
// running after timeoutMs.
ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs);
ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs,
                      const SignalWhen& signalWhen);
