// Test support on Windows (test programs under Wine): the emulators are Linux
// processes that scripts/simbus-host starts, stops and kills on request. The
// bus directory is the host's (a Unix path: under Wine the program reaches it
// through drive Z:, its current drive when started from a Linux folder), and
// the emulators use the loopback TCP transport.
//
// Host requests, one line each way over loopback TCP:
//   bus                 -> ok DIR          (one bus per connection)
//   plug ["ARG", ...]   -> ok ID           (devsim's arguments; ready, or error)
//   stop ID             -> ok STATUS       (SIGTERM, then SIGKILL after 5 s)
//   kill ID             -> ok              (SIGKILL: the socket file stays behind)
// Closing the connection stops every emulator of the bus and removes its directory.
#include "sim/support/SimBus.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/WideText.h"
#include "sim/common/BusWire.h"
#include "sim/hidsim/BusSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects to 127.0.0.1:port (loopback; no delay on small writes).
long long ConnectLoopback(unsigned port) {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started || port == 0 || port > 0xFFFF) return -1;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return -1;
    }
    u_long on = 1;  // non-blocking, as the bus library's sockets (SendAll looks before it sends)
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<long long>(s);
}

// One request line out, one answer line back; "error ..." on failure.
std::string Exchange(long long s, const std::string& request, int timeoutMs) {
    if (s < 0) return "error not connected";
    const std::string out = request + "\n";
    if (!hidsim::SendAll(s, out.data(), out.size(), nullptr)) return "error cannot send";
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    for (;;) {
        size_t nl = got.find('\n');
        if (nl != std::string::npos) return got.substr(0, nl);
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return "error no answer";
        int rc = hidsim::WaitReadable(s, static_cast<int>(left));
        if (rc < 0) return "error no answer";
        if (rc == 0) continue;
        if (hidsim::ReceiveSome(s, got) == hidsim::Received::Ended)
            return "error connection closed";
    }
}

void Close(long long s) {
    if (s >= 0) ::closesocket(static_cast<SOCKET>(s));
}

unsigned PortInFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char line[64] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    uint16_t port = 0;
    return hidsim::ParseTcpAddress(std::string(line, n), port) ? port : 0;
}

}  // namespace

SimSerial::SimSerial(const wchar_t* s) : utf8(s ? Narrow(s) : std::string()) {}
SimSerial::SimSerial(const std::wstring& s) : utf8(Narrow(s)) {}

DevSim::~DevSim() {
    if (Running()) Stop();
}

std::string DevSim::Control(const std::string& command, int timeoutMs) {
    long long s = ConnectLoopback(PortInFile(controlPath_));
    if (s < 0) return "error cannot reach the emulator";
    std::string answer = Exchange(s, command, timeoutMs);
    Close(s);
    return answer;
}

int DevSim::Wait(int) { return pid_ > 0 ? -2 : -1; }

int DevSim::Stop() {
    if (pid_ <= 0 || bus_ == nullptr) return -1;
    std::string answer = bus_->HostRequest("stop " + std::to_string(pid_), 15000);
    pid_ = -1;
    if (answer.compare(0, 3, "ok ") != 0) return -1;
    return std::atoi(answer.c_str() + 3);
}

void DevSim::Kill() {
    if (pid_ <= 0 || bus_ == nullptr) return;
    bus_->HostRequest("kill " + std::to_string(pid_), 10000);
    pid_ = -1;
}

const char* SimBus::DevsimPath() { return "devsim (started by scripts/simbus-host)"; }

std::string SimBus::HostRequest(const std::string& line, int timeoutMs) {
    return Exchange(host_, line, timeoutMs);
}

SimBus::SimBus() {
    const char* port = std::getenv("KVD_SIMBUS_HOST");
    host_ = ConnectLoopback(port ? static_cast<unsigned>(std::atoi(port)) : 0);
    if (host_ < 0) {
        std::fprintf(stderr, "SimBus: no emulator host at the port in KVD_SIMBUS_HOST\n");
    } else {
        std::string answer = HostRequest("bus", 5000);
        if (answer.compare(0, 3, "ok ") == 0) dir_ = answer.substr(3);
    }
    if (const char* prev = std::getenv("KVD_HIDSIM_BUS")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    ::_putenv_s("KVD_HIDSIM_BUS", dir_.c_str());
}

SimBus::~SimBus() {
    devices_.clear();  // stops every emulator still running
    Close(host_);      // the host removes the directory
    ::_putenv_s("KVD_HIDSIM_BUS", hadPrevious_ ? previous_.c_str() : "");
}

DevSim& SimBus::Plug(const DevSimOptions& o) {
    devices_.emplace_back(new DevSim);
    DevSim& d = *devices_.back();
    d.bus_ = this;
    char numbered[16];
    std::snprintf(numbered, sizeof numbered, "d%03u", static_cast<unsigned>(devices_.size()));
    std::string name = o.name.empty() ? numbered : o.name;
    d.socketPath_ = dir_ + "/" + name + ".sock";
    d.controlPath_ = dir_ + "/" + name + ".ctl";

    std::vector<std::string> args = {"--bus",    dir_,          "--pid",  std::to_string(o.pid),
                                     "--serial", o.serial.utf8, "--name", name};
    args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
    std::string answer = HostRequest("plug " + nlohmann::json(args).dump(), 15000);
    if (answer.compare(0, 3, "ok ") == 0)
        d.pid_ = static_cast<pid_t>(std::atoi(answer.c_str() + 3));
    return d;
}
