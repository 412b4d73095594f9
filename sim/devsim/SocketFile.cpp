/*
 * Provides stream sockets that clients find through a file path, either as Unix sockets or as
 * loopback TCP ports whose number is written to that file. Listen and AcceptAll both depend on the
 * transport chosen by SetTransport, so it has to be set before the first Listen. Descriptors are
 * non-blocking, and ReadInto and Flush move bytes between them and the caller's strings as the
 * event loop reports them ready.
 */
#include "sim/devsim/SocketFile.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace socketfile {

namespace {

Transport transport = Transport::Unix;

// A loopback port; its number goes into the file at path, written whole under
// another name first so that a reader never sees half of it.
int ListenTcp(const std::string& path, int backlog, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then puts the chosen one into addr
    // for the file.
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        error = std::string("cannot listen on a loopback port: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    const std::string temp = path + ".new";
    FILE* f = std::fopen(temp.c_str(), "w");
    bool written = f && std::fprintf(f, "tcp 127.0.0.1:%u\n", unsigned(ntohs(addr.sin_port))) > 0;
    // Buffered text may reach the disk only at fclose, so its failure counts as a failed write and
    // the file is not renamed into place.
    if (f && std::fclose(f) != 0) written = false;
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void SetTransport(Transport t) { transport = t; }

int Listen(const std::string& path, int backlog, std::string& error) {
    if (transport == Transport::Tcp) return ListenTcp(path, backlog, error);
    sockaddr_un addr{};
    // The path needs room for its terminating null too, so a length equal to the array size is
    // already too long.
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
    // A socket file left by an earlier run would make bind fail with "address in use".
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Sets the caller's fd to -1, so a second call returns at once and cannot close a number that has
// since been reused.
void StopListening(EventLoop& loop, int& fd, const std::string& path) {
    if (fd < 0) return;
    unlink(path.c_str());
    loop.Unwatch(fd);
    close(fd);
    fd = -1;
}

// Takes every waiting connection until accept4 fails, normally because none is left. The listening
// socket must be non-blocking, or the last call would hang the loop. Closing each fd is left to
// the receiver.
void AcceptAll(int listenFd, const std::function<void(int fd)>& accepted) {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (transport == Transport::Tcp) {
            // Reports are small and each one is awaited: no coalescing delay.
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        accepted(fd);
    }
}

// Makes one recv per call and appends to in. Data beyond one chunk stays in the socket, and poll
// reports it again on the next turn. A result of 0 means the peer has closed.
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
    // Unsent bytes stay in out, and POLLOUT asks for a wake-up when there is room again. It is
    // dropped once out is empty, since an idle writable socket would wake every turn.
    loop.SetEvents(fd, out.empty() ? POLLIN : POLLIN | POLLOUT);
}

void Close(EventLoop& loop, int fd) {
    // Unwatched before closing, because the kernel may give the same number to the next descriptor
    // opened.
    loop.Unwatch(fd);
    close(fd);
}

}  // namespace socketfile
