// The device's USB side on the simulated bus: its socket file, the host
// connections, the describe/open requests, and the input and output reports.
// With pacing on, at most one report per millisecond goes each way, as on a
// full-speed interrupt endpoint.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "sim/common/BusWire.h"
#include "sim/devsim/EventLoop.h"

class UsbPort {
public:
    static constexpr size_t kReportSize = 64;
    using Report = std::array<uint8_t, kReportSize>;
    // One output report from the program: its 64 data bytes (report number removed).
    using ReportHandler = std::function<void(const Report&)>;

    UsbPort(EventLoop& loop, std::string socketPath) : loop_(loop), path_(std::move(socketPath)) {}
    ~UsbPort() { Unplug(); }

    void OnReport(ReportHandler handler) { handler_ = std::move(handler); }
    void SetPacing(bool on) { pacing_ = on; }

    bool Plug(const buswire::Description& description, std::string& error);
    void Unplug();
    bool Plugged() const { return listenFd_ >= 0; }
    const buswire::Description& Description() const { return description_; }

    // One input report to every open handle.
    void Send(const Report& report);
    // Runs done once every report sent so far has left (at once when none waits).
    void AfterSent(std::function<void()> done);

    size_t OpenHandles() const;
    unsigned BadReports() const { return badReports_; }
    unsigned DroppedReports() const { return droppedReports_; }

private:
    struct Connection {
        bool open = false;
        std::string in;
        std::string out;
    };
    void Accept();
    void OnConnection(int fd, short revents);
    void HandleMessage(int fd, Connection& c, char kind, const std::string& body);
    void Queue(int fd, Connection& c, char kind, const void* body, size_t length);
    void Flush(int fd, Connection& c);
    void Close(int fd);
    void Deliver(const Report& report);
    void TakeReport(const std::string& body);
    void PumpInput();
    void PumpOutput();
    void RunIdleCallbacks();

    EventLoop& loop_;
    std::string path_;
    buswire::Description description_;
    int listenFd_ = -1;
    std::map<int, Connection> connections_;
    ReportHandler handler_;
    bool pacing_ = false;
    std::deque<Report> inbound_, outbound_;
    bool inputTimer_ = false, outputTimer_ = false;
    uint64_t inputTimerId_ = 0, outputTimerId_ = 0;
    std::deque<std::function<void()>> idleCallbacks_;
    unsigned badReports_ = 0, droppedReports_ = 0;
};
