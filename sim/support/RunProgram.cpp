/*
 * Runs a program as a child process and gathers its two output streams through pipes in a single
 * poll loop. The loop ends when both streams have closed, when the deadline passes or when poll
 * fails, and only then is the child reaped and its status read. SignalWhen's questions are asked
 * inside the loop, on the output received so far.
 */
#include "sim/support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

void CloseBoth(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs) {
    return RunProgram(args, timeoutMs, SignalWhen());
}

ProgramRun RunProgram(const std::vector<std::string>& args, int timeoutMs,
                      const SignalWhen& signalWhen) {
    ProgramRun run;
    if (args.empty()) return run;
    // argv points into these strings because execv takes non-const pointers, so copies must not
    // change from here on.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        CloseBoth(out);
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(argv[0], argv.data());
        // _exit leaves alone the exit handlers and stdio buffers inherited from the parent. A
        // failed execv thus reaches the caller as exit status 127.
        _exit(127);
    }
    // While the parent held a write end, read would never see the end of the stream.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }

    // Read both streams until the program closes them (or the time is up).
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    bool again = false;
    const auto signalIfDue = [&] {
        // The repeat is tested before the first signal, so one pass cannot send both.
        if (run.signalled && !again && signalWhen.again && signalWhen.again(run.out)) {
            again = true;
            kill(pid, signalWhen.number);
        }
        if (run.signalled || !signalWhen.when || !signalWhen.when(run.out)) return;
        run.signalled = true;
        kill(pid, signalWhen.number);
    };
    std::string* into[2] = {&run.out, &run.err};
    int streams = 2;
    while (streams > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        signalIfDue();
        // The 20 ms cap keeps signalIfDue being asked while the program is silent; with 7 ms left,
        // the wait is 7.
        const int rc = poll(fds, 2, static_cast<int>(std::min<long long>(left, 20)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream stays in the array without
                // waking the loop.
                fds[i].fd = -1;
                --streams;
            } else {
                into[i]->append(chunk, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}
