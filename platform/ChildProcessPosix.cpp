#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// Reads what is there (blocking until something is); false at the end.
bool ReadSome(int fd, std::string& text) {
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

std::string OwnExecutable(const char* argv0) {
#ifdef __linux__
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
#endif
    return argv0 != nullptr ? argv0 : "";
}

ChildProcess::~ChildProcess() {
    if (id != 0 && !waited) Wait();
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || id != 0) {
        error = "nothing to start";
        return false;
    }
    // The stop channel is a socket pair: the parent's write to a child that
    // already ended fails instead of raising SIGPIPE (the window does not
    // ignore it). Every end is closed on exec; the child's ends are duplicated
    // onto its 0, 1 and 2 only, so no other child holds them.
    int inPair[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0 ||
        pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        CloseBoth(inPair);
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        return false;
    }
    // The child only reads it, the parent only writes.
    shutdown(inPair[0], SHUT_RD);
    shutdown(inPair[1], SHUT_WR);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, inPair[1], 0);
    posix_spawn_file_actions_adddup2(&files, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&files, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own; the parent's blocked stop signals (StopRequest) and
    // an ignored SIGPIPE are not handed down.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, args[0].c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    close(inPair[1]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (failed != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(failed);
        close(inPair[0]);
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    id = static_cast<unsigned long>(pid);
    in = inPair[0];
    out = outPipe[0];
    err = errPipe[0];
    return true;
}

bool ChildProcess::ReadOutput(std::string& text) { return ReadSome(out, text); }
bool ChildProcess::ReadErrors(std::string& text) { return ReadSome(err, text); }

void ChildProcess::RequestStop() {
    if (in < 0 || stopSent.exchange(true)) return;
    static const char kStop[] = "stop\n";
    // Five bytes into an empty buffer: never waits. A child that already
    // ended makes it fail (EPIPE), which is fine.
    ssize_t n;
    do {
        n = send(in, kStop, sizeof kStop - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

void ChildProcess::Kill() {
    // Not yet waited for: the id is still this child's, never another process's.
    if (id != 0 && !waited) kill(static_cast<pid_t>(id), SIGKILL);
}

int ChildProcess::Wait() {
    if (id == 0) return -1;
    if (waited) return status;
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(static_cast<pid_t>(id), &raw, 0);
    } while (done < 0 && errno == EINTR);
    waited = true;
    if (done < 0)
        status = -1;
    else if (WIFEXITED(raw))
        status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status = -WTERMSIG(raw);
    return status;
}

std::string ChildProcess::EndDescription(int status) {
    if (status >= 0) return "exit status " + std::to_string(status);
    const char* name = status == -SIGKILL   ? "SIGKILL"
                       : status == -SIGTERM ? "SIGTERM"
                       : status == -SIGINT  ? "SIGINT"
                       : status == -SIGSEGV ? "SIGSEGV"
                       : status == -SIGABRT ? "SIGABRT"
                                            : nullptr;
    return name != nullptr ? std::string("killed (") + name + ")"
                           : "killed (signal " + std::to_string(-status) + ")";
}

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

std::FILE* SeparateDataOutput() {
    std::fflush(stdout);
    const int data = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (data < 0) return nullptr;
    std::FILE* stream = fdopen(data, "w");
    if (stream == nullptr) {
        close(data);
        return nullptr;
    }
    dup2(2, 1);
    setvbuf(stream, nullptr, _IOLBF, 0);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return stream;
}

}  // namespace platform
