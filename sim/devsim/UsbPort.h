// The device's USB side, as the device sees it: plug under a description,
// unplug, take the program's output reports and send input reports. Two
// transports sit behind it: the simulated bus (BusPort, a socket file) and the
// kernel's uhid (UhidPort, a real HID device the kernel presents as USB). The
// pacing is the same on both: with it on, at most one report per millisecond
// goes each way, as on a full-speed interrupt endpoint.
//
// Everything runs on the event loop's thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "sim/common/BusWire.h"
#include "sim/devsim/EventLoop.h"

class UsbPort {
public:
    static constexpr size_t kReportSize = 64;
    using Report = std::array<uint8_t, kReportSize>;
    // One output report from the program: its 64 data bytes (report number removed).
    using ReportHandler = std::function<void(const Report&)>;

    explicit UsbPort(EventLoop& loop) : loop_(loop) {}
    virtual ~UsbPort();  // the transport's destructor unplugs
    UsbPort(const UsbPort&) = delete;
    UsbPort& operator=(const UsbPort&) = delete;

    void OnReport(ReportHandler handler) { handler_ = std::move(handler); }
    void SetPacing(bool on) { pacing_ = on; }

    // Appears on the USB with this description (re-enumerates when plugged).
    virtual bool Plug(const buswire::Description& description, std::string& error) = 0;
    // Disappears; reports still waiting for their time never leave.
    virtual void Unplug() = 0;
    virtual bool Plugged() const = 0;
    const buswire::Description& Description() const { return description_; }

    // One input report to every open handle.
    void Send(const Report& report);
    // Runs done once every report sent so far has left (at once when none waits).
    void AfterSent(std::function<void()> done);

    // Handles that have the device open (the kernel only tells whether any does: 0 or 1).
    virtual size_t OpenHandles() const = 0;
    unsigned BadReports() const { return badReports_; }
    unsigned DroppedReports() const { return droppedReports_; }

protected:
    // One output report as the host wrote it, report number first.
    void TakeReport(const uint8_t* data, size_t size);
    // Puts one input report on the transport.
    virtual void Deliver(const Report& report) = 0;
    // Forgets the paced reports of both directions and what waited for them.
    void DropPending();

    EventLoop& loop_;
    buswire::Description description_;
    unsigned droppedReports_ = 0;

private:
    // The next report of that direction, in this frame (the time it is due).
    void PumpInput(EventLoop::Clock::time_point frame);
    void PumpOutput(EventLoop::Clock::time_point frame);
    void RunIdleCallbacks();

    ReportHandler handler_;
    bool pacing_ = false;
    std::deque<Report> inbound_, outbound_;
    bool inputTimer_ = false, outputTimer_ = false;
    uint64_t inputTimerId_ = 0, outputTimerId_ = 0;
    std::deque<std::function<void()>> idleCallbacks_;
    unsigned badReports_ = 0;
};

struct DevsimOptions;
// The transport the options ask for: uhid or the simulated bus.
std::unique_ptr<UsbPort> MakeUsbPort(EventLoop& loop, const DevsimOptions& options);
