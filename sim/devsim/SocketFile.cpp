#include "sim/devsim/SocketFile.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace socketfile {

int Listen(const std::string& path, int backlog, std::string& error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void StopListening(EventLoop& loop, int& fd, const std::string& path) {
    if (fd < 0) return;
    unlink(path.c_str());
    loop.Unwatch(fd);
    close(fd);
    fd = -1;
}

void AcceptAll(int listenFd, const std::function<void(int fd)>& accepted) {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        accepted(fd);
    }
}

Read ReadInto(int fd, std::string& in) {
    static char chunk[65536];  // the emulator runs on one thread
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::Nothing;
    if (n <= 0) return Read::Ended;
    in.append(chunk, static_cast<size_t>(n));
    return Read::Data;
}

void Flush(EventLoop& loop, int fd, std::string& out) {
    while (!out.empty()) {
        ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.erase(0, static_cast<size_t>(n));
    }
    loop.SetEvents(fd, out.empty() ? POLLIN : POLLIN | POLLOUT);
}

void Close(EventLoop& loop, int fd) {
    loop.Unwatch(fd);
    close(fd);
}

}  // namespace socketfile
