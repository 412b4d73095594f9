// The simulated bus's connections on Windows: loopback TCP only, to devices
// whose files name their port (the emulator's TCP transport).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/hidsim/BusSocket.h"

namespace hidsim {

namespace {

// Winsock is started once, on first use, and left running until the process ends.
bool StartWinsock() {
    // A local static runs its initializer once, even when several threads arrive together. The
    // result is kept, so a failed start is not tried again.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Reads at most 63 bytes, enough for the one address line. Zero can stand for failure because
// ParseTcpAddress refuses port 0.
uint16_t TcpPortOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char line[64] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    uint16_t port = 0;
    return ParseTcpAddress(std::string(line, n), port) ? port : 0;
}

SOCKET AsSocket(BusFd fd) { return static_cast<SOCKET>(fd); }

}  // namespace

// The path is not connected to; its file is read for a port, and the connection goes to that port
// on the loopback address.
BusFd ConnectDevice(const std::string& path) {
    if (path.empty() || !StartWinsock()) return kNoSocket;
    const uint16_t port = TcpPortOf(path);
    if (port == 0) return kNoSocket;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // The socket is still blocking here, so the result is final when connect returns. In
    // non-blocking mode it would report WSAEWOULDBLOCK instead.
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    // Non-blocking from here on: a look at the socket never waits (SendAll).
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<BusFd>(s);
}

void CloseConnection(BusFd fd) {
    if (fd == kNoSocket) return;
    ::shutdown(AsSocket(fd), SD_BOTH);
    ::closesocket(AsSocket(fd));
}

bool SendAll(BusFd fd, const char* data, size_t length, bool* disconnected) {
    // A TCP peer that has closed still takes the first write: look first.
    char c;
    // MSG_PEEK leaves the byte queued for ReceiveSome. Zero means an orderly close; an error, such
    // as WSAEWOULDBLOCK on a quiet connection, falls through to the send.
    if (::recv(AsSocket(fd), &c, 1, MSG_PEEK) == 0) {
        if (disconnected) *disconnected = true;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        int n = ::send(AsSocket(fd), data + done, static_cast<int>(length - done), 0);
        // The send buffer is full: wait up to five seconds for room, then retry from the same
        // offset. When the wait fails or times out, *disconnected keeps the false that SendMessage
        // gave it.
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            WSAPOLLFD p{};
            p.fd = AsSocket(fd);
            p.events = POLLWRNORM;
            if (::WSAPoll(&p, 1, 5000) <= 0) return false;
            continue;
        }
        if (n <= 0) {
            if (disconnected) {
                const int e = ::WSAGetLastError();
                *disconnected = e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN;
            }
            return false;
        }
        // send may take part of the data; the next pass continues behind it.
        done += static_cast<size_t>(n);
    }
    return true;
}

int WaitReadable(BusFd fd, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = AsSocket(fd);
    p.events = POLLRDNORM;
    // A closed connection also ends the wait with a positive result; the caller learns of the
    // close from ReceiveSome.
    int rc = ::WSAPoll(&p, 1, timeoutMs);
    return rc == SOCKET_ERROR ? -1 : rc;
}

Received ReceiveSome(BusFd fd, std::string& in) {
    char chunk[8192];
    // Returns at once because ConnectDevice made the socket non-blocking. Zero bytes is the peer's
    // orderly close and counts as Ended.
    int n = ::recv(AsSocket(fd), chunk, sizeof chunk, 0);
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return Received::Nothing;
    if (n <= 0) return Received::Ended;
    in.append(chunk, static_cast<size_t>(n));
    return Received::Data;
}

std::vector<std::string> ListDeviceSockets() {
    std::vector<std::string> paths;
    const char* dir = std::getenv("KVD_HIDSIM_BUS");
    if (!dir || !*dir) return paths;
    std::string base(dir);
    if (base.back() != '/' && base.back() != '\\') base += '/';
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((base + "*.sock").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return paths;
    do {
        std::string name(found.cFileName);
        // The Windows search ignores case but this comparison does not, so "a.SOCK" is skipped. A
        // file named just ".sock" is skipped too.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0 &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            paths.push_back(base + name);
    } while (::FindNextFileA(h, &found));
    ::FindClose(h);
    // Makes the order independent of how the file system lists its entries.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace hidsim
