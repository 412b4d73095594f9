// The simulated bus's connections on Linux: Unix-domain sockets, or loopback
// TCP for a device that names a port in its file.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hidsim/BusSocket.h"

namespace hidsim {

namespace {

int ConnectTo(int fd, const sockaddr* addr, socklen_t length) {
    int rc;
    do {
        rc = connect(fd, addr, length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port of a device file written by the TCP transport; 0 when path is not one.
uint16_t TcpPortOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[64] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    uint16_t port = 0;
    return ParseTcpAddress(std::string(line, n), port) ? port : 0;
}

}  // namespace

BusFd ConnectDevice(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return kNoSocket;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    int rc = ConnectTo(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc >= 0) return rc;
    if (errno != ENOTSOCK && errno != ECONNREFUSED) return kNoSocket;
    const uint16_t port = TcpPortOf(path);
    if (port == 0) return kNoSocket;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    rc = ConnectTo(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    return rc >= 0 ? rc : kNoSocket;
}

void CloseConnection(BusFd fd) {
    if (fd < 0) return;
    shutdown(static_cast<int>(fd), SHUT_RDWR);
    close(static_cast<int>(fd));
}

bool SendAll(BusFd fd, const char* data, size_t length, bool* disconnected) {
    // A TCP peer that has closed still takes the first write; a Unix-domain one
    // does not. Look first, so that both fail alike.
    char c;
    if (recv(static_cast<int>(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        if (disconnected) *disconnected = true;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(static_cast<int>(fd), data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (disconnected) *disconnected = n < 0 && (errno == EPIPE || errno == ECONNRESET);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int WaitReadable(BusFd fd, int timeoutMs) {
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    // Interrupted: report readable; the receive finds nothing and the caller
    // waits again for the time left.
    if (rc < 0 && errno == EINTR) return 1;
    return rc < 0 ? -1 : rc;
}

Received ReceiveSome(BusFd fd, std::string& in) {
    char chunk[8192];
    ssize_t n = recv(static_cast<int>(fd), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Received::Nothing;
    if (n <= 0) return Received::Ended;
    in.append(chunk, static_cast<size_t>(n));
    return Received::Data;
}

std::vector<std::string> ListDeviceSockets() {
    std::vector<std::string> paths;
    const char* dir = std::getenv("KVD_HIDSIM_BUS");
    if (!dir || !*dir) return paths;
    DIR* d = opendir(dir);
    if (!d) return paths;
    std::string base(dir);
    if (base.back() != '/') base += '/';
    while (dirent* e = readdir(d)) {
        std::string name(e->d_name);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
            paths.push_back(base + name);
    }
    closedir(d);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace hidsim
