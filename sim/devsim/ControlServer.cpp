#include "sim/devsim/ControlServer.h"

#include <poll.h>

#include "sim/devsim/SocketFile.h"

namespace {
constexpr size_t kMaxLine = 16u << 20;  // settings-load carries a whole store
}

bool ControlServer::Start(std::string& error) {
    listenFd_ = socketfile::Listen(path_, 16, error);
    if (listenFd_ < 0) return false;
    loop_.Watch(listenFd_, POLLIN, [this](short) { Accept(); });
    return true;
}

void ControlServer::Stop() {
    socketfile::StopListening(loop_, listenFd_, path_);
    while (!clients_.empty()) Close(clients_.begin()->first);
}

void ControlServer::Accept() {
    socketfile::AcceptAll(listenFd_, [this](int fd) {
        clients_[fd] = Client{};
        loop_.Watch(fd, POLLIN, [this, fd](short revents) { OnClient(fd, revents); });
    });
}

void ControlServer::OnClient(int fd, short revents) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    Client& c = it->second;
    if (revents & POLLOUT) socketfile::Flush(loop_, fd, c.out);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    switch (socketfile::ReadInto(fd, c.in)) {
    case socketfile::Read::Nothing: return;
    case socketfile::Read::Ended: Close(fd); return;
    case socketfile::Read::Data: break;
    }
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
    socketfile::Flush(loop_, fd, c.out);
}

void ControlServer::Close(int fd) {
    socketfile::Close(loop_, fd);
    clients_.erase(fd);
}
