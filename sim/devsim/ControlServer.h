// The emulator's control socket: line-based text, one answer line per command.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim/devsim/EventLoop.h"

// Callbacks registered on the loop capture this, so a started server must stay at one address.
class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    ControlServer(EventLoop& loop, std::string path, Handler handler)
        : loop_(loop), path_(std::move(path)), handler_(std::move(handler)) {}
    ~ControlServer() { Stop(); }

    bool Start(std::string& error);
    void Stop();

private:
    struct Client {
        std::string in, out;
    };
    void Accept();
    void OnClient(int fd, short revents);
    void Close(int fd);

    EventLoop& loop_;
    std::string path_;
    Handler handler_;
    int listenFd_ = -1;
    // Keyed by descriptor; map nodes do not move, so OnClient's reference stays valid while other
    // entries come and go.
    std::map<int, Client> clients_;
};
