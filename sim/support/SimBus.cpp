/*
 * Runs emulators as child processes on a temporary bus directory. Plug starts one and reads its
 * standard output until it reports "ready"; after that, Control opens a new connection to the
 * control socket for each command. Stop and Kill send a signal, reap the child through Wait and
 * close the pipe to its standard input. They all depend on pid_, which is positive from a
 * successful fork until Wait has reaped the child.
 */
#include "sim/support/SimBus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/WideText.h"
#include "sim/common/BusWire.h"
#include "sim/hidsim/BusSocket.h"

#ifndef KVD_DEVSIM_PATH
#error KVD_DEVSIM_PATH must name the devsim executable
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time-out as "wait forever".
int MillisLeft(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads from fd until a line end; false on time-out or end of file. Bytes
// after the line stay in got for the next call.
bool ReadLine(int fd, std::string& got, std::string& line, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before polling, since one read may bring several lines: after
        // "a\nready\n" this call returns "a" and the next returns "ready" without touching fd.
        size_t nl = got.find('\n');
        if (nl != std::string::npos) {
            line = got.substr(0, nl);
            got.erase(0, nl + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, MillisLeft(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char chunk[65536];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got.append(chunk, static_cast<size_t>(n));
    }
}

// Goes one level deep: entries are unlinked, not descended into, and rmdir succeeds only once the
// directory is empty.
void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

}  // namespace

SimSerial::SimSerial(const wchar_t* s) : utf8(s ? Narrow(s) : std::string()) {}
SimSerial::SimSerial(const std::wstring& s) : utf8(Narrow(s)) {}

DevSim::~DevSim() {
    if (Running()) Stop();
}

std::string DevSim::Control(const std::string& command, int timeoutMs) {
    // The control socket is reached like a device socket (Unix-domain, or the
    // loopback port its file names).
    hidsim::BusFd fd = hidsim::ConnectDevice(controlPath_);
    if (fd == hidsim::kNoSocket) return "error cannot reach the emulator";
    std::string out = command + "\n";
    bool sent = hidsim::SendAll(fd, out.data(), out.size(), nullptr);
    // got lives for this call only, so whatever follows the first answer line is dropped with the
    // connection.
    std::string got, line;
    bool ok = sent && ReadLine(static_cast<int>(fd), got, line, timeoutMs);
    hidsim::CloseConnection(fd);
    return ok ? line : "error no answer";
}

// Returns the exit status, -1 when the child died from a signal or cannot be waited for, and -2
// when it is still running at the deadline. Only -2 keeps pid_, so that the caller can signal the
// process again. The child is checked before the clock, so a time-out of 0 still checks once.
int DevSim::Wait(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (MillisLeft(deadline) == 0) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int DevSim::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = Wait(5000);
    // The emulator gets 5 s to unplug before it is killed; a killed one makes Wait return -1,
    // which becomes the result.
    if (status == -2) {
        kill(pid_, SIGKILL);
        status = Wait(5000);
        if (status == -2) status = -1;
    }
    if (keepAlive_ >= 0) close(keepAlive_);
    keepAlive_ = -1;
    return status;
}

void DevSim::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Wait(5000);
    if (keepAlive_ >= 0) close(keepAlive_);
    keepAlive_ = -1;
}

const char* SimBus::DevsimPath() { return KVD_DEVSIM_PATH; }

SimBus::SimBus() {
    char pattern[] = "/tmp/kvdbus-XXXXXX";
    // mkdtemp writes the final name into pattern. If it fails, dir_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern)) dir_ = pattern;
    if (const char* prev = std::getenv("KVD_HIDSIM_BUS")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    setenv("KVD_HIDSIM_BUS", dir_.c_str(), 1);
}

SimBus::~SimBus() {
    // Has to come before RemoveTree, which would otherwise delete socket files under live
    // emulators.
    devices_.clear();  // stops every emulator still running
    if (!dir_.empty()) RemoveTree(dir_);
    if (hadPrevious_)
        setenv("KVD_HIDSIM_BUS", previous_.c_str(), 1);
    else
        unsetenv("KVD_HIDSIM_BUS");
}

DevSim& SimBus::Plug(const DevSimOptions& o) {
    // Held by pointer, so references returned earlier stay valid when the vector grows. The entry
    // remains even if the start fails, and still counts in the numbering: after a failed d001
    // comes d002.
    devices_.emplace_back(new DevSim);
    DevSim& d = *devices_.back();
    // Zero-padded, so that the bus's path order is the order of plugging.
    char numbered[16];
    std::snprintf(numbered, sizeof numbered, "d%03zu", devices_.size());
    std::string name = o.name.empty() ? numbered : o.name;
    d.socketPath_ = dir_ + "/" + name + ".sock";
    d.controlPath_ = dir_ + "/" + name + ".ctl";

    std::vector<std::string> args = {
        DevsimPath(), "--bus",       dir_,     "--pid", std::to_string(o.pid),
        "--serial",   o.serial.utf8, "--name", name,    "--watch-stdin"};
    // KVD_DEVSIM_TRANSPORT=tcp: the loopback TCP transport the Windows test
    // programs use, tried on Linux.
    if (const char* transport = std::getenv("KVD_DEVSIM_TRANSPORT"); transport && *transport) {
        args.push_back("--transport");
        args.push_back(transport);
    }
    args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return d;
    // Close-on-exec matters for in[1]: an emulator plugged later would otherwise inherit this
    // write end, and closing keepAlive_ would no longer end the first one's input.
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return d;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return d;
    }
    // Stored before the wait for "ready", because Kill needs both to clean up a failed start.
    d.pid_ = pid;
    d.keepAlive_ = in[1];
    std::string got, line;
    bool ready = false;
    while (ReadLine(out[0], got, line, 10000)) {
        if (line == "ready") {
            ready = true;
            break;
        }
    }
    close(out[0]);
    // Reached on a time-out or when the output ended early. Kill resets pid_ through Wait, and
    // that is how the caller learns of the failure.
    if (!ready) d.Kill();
    return d;
}
