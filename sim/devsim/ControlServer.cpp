#include "sim/devsim/ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kMaxLine = 16u << 20;  // settings-load carries a whole store
}

bool ControlServer::Start(std::string& error) {
    sockaddr_un addr{};
    if (path_.size() >= sizeof addr.sun_path) {
        error = "control path too long: " + path_;
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    unlink(path_.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    listenFd_ = fd;
    loop_.Watch(fd, POLLIN, [this](short) { Accept(); });
    return true;
}

void ControlServer::Stop() {
    if (listenFd_ >= 0) {
        unlink(path_.c_str());
        loop_.Unwatch(listenFd_);
        close(listenFd_);
        listenFd_ = -1;
    }
    while (!clients_.empty()) Close(clients_.begin()->first);
}

void ControlServer::Accept() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        clients_[fd] = Client{};
        loop_.Watch(fd, POLLIN, [this, fd](short revents) { OnClient(fd, revents); });
    }
}

void ControlServer::OnClient(int fd, short revents) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    Client& c = it->second;
    if (revents & POLLOUT) Flush(fd, c);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        Close(fd);
        return;
    }
    c.in.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = handler_(line);
        for (char& ch : answer)
            if (ch == '\n') ch = ' ';  // one answer, one line
        c.out += answer + "\n";
    }
    if (c.in.size() > kMaxLine) c.in.clear();
    Flush(fd, c);
}

void ControlServer::Flush(int fd, Client& c) {
    while (!c.out.empty()) {
        ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        c.out.erase(0, static_cast<size_t>(n));
    }
    loop_.SetEvents(fd, c.out.empty() ? POLLIN : POLLIN | POLLOUT);
}

void ControlServer::Close(int fd) {
    loop_.Unwatch(fd);
    close(fd);
    clients_.erase(fd);
}
