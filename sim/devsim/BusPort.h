// The device's USB side on the simulated bus: its socket file, the host
// connections, the describe/open requests, and the input and output reports
// as bus messages.
#pragma once

#include <map>
#include <string>

#include "sim/devsim/UsbPort.h"

class BusPort : public UsbPort {
public:
    BusPort(EventLoop& loop, std::string socketPath)
        : UsbPort(loop), path_(std::move(socketPath)) {}
    ~BusPort() override { Unplug(); }

    bool Plug(const buswire::Description& description, std::string& error) override;
    void Unplug() override;
    bool Plugged() const override { return listenFd_ >= 0; }
    size_t OpenHandles() const override;

private:
    struct Connection {
        bool open = false;
        std::string in;
        std::string out;
    };
    void Deliver(const Report& report) override;
    void Accept();
    void OnConnection(int fd, short revents);
    void HandleMessage(int fd, Connection& c, char kind, const std::string& body);
    void Queue(int fd, Connection& c, char kind, const void* body, size_t length);
    void Flush(int fd, Connection& c);
    void Close(int fd);

    std::string path_;
    int listenFd_ = -1;
    std::map<int, Connection> connections_;
};
