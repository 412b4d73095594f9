#include "sim/hidsim/BusSocket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace hidsim {

int ConnectDevice(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendMessage(int fd, char kind, const void* body, size_t length) {
    std::string out;
    if (!buswire::Append(out, kind, body, length)) return false;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RequestDescription(int fd, char kind, int timeoutMs, buswire::Description& description,
                        std::string& pending) {
    if (!SendMessage(fd, kind, nullptr, 0)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pending.clear();
    for (;;) {
        char got = 0;
        std::string body;
        int taken = buswire::Take(pending, got, body);
        if (taken < 0) return false;
        if (taken > 0) {
            if (got != buswire::kDescription) continue;  // nothing else may come first
            description = buswire::ParseDescription(body);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        pending.append(chunk, static_cast<size_t>(n));
    }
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
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0) paths.push_back(base + name);
    }
    closedir(d);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace hidsim
