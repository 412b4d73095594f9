#include "sim/devsim/UsbPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sim/devsim/BusPort.h"
#include "sim/devsim/Options.h"
#include "sim/devsim/UhidPort.h"

namespace {
constexpr std::chrono::microseconds kFrame{1000};

// The frame after the one a report went in. The frames keep their 1 ms grid:
// a timer that fires a little late does not push back every frame after it
// (as a timer set from the moment it fired would, a report at a time). One
// that fires a whole frame late or more starts the grid again from now.
EventLoop::Clock::time_point NextFrame(EventLoop::Clock::time_point frame) {
    return std::max(frame + kFrame, EventLoop::Clock::now());
}
}  // namespace

UsbPort::~UsbPort() = default;

std::unique_ptr<UsbPort> MakeUsbPort(EventLoop& loop, const DevsimOptions& options) {
    if (options.uhid) return std::make_unique<UhidPort>(loop, options.uhidPath);
    return std::make_unique<BusPort>(loop, options.SocketPath());
}

void UsbPort::TakeReport(const uint8_t* data, size_t size) {
    // The device has no numbered reports: byte 0 must be report number 0, and
    // at most 64 data bytes follow (a shorter write is padded, as the HID
    // layer does).
    if (size == 0 || data[0] != 0 || size > kReportSize + 1) {
        ++badReports_;
        return;
    }
    Report r{};
    std::memcpy(r.data(), data + 1, size - 1);
    if (!pacing_) {
        if (handler_) handler_(r);
        return;
    }
    inbound_.push_back(r);
    PumpInput(EventLoop::Clock::now());
}

void UsbPort::PumpInput(EventLoop::Clock::time_point frame) {
    if (inputTimer_ || inbound_.empty()) return;
    Report r = inbound_.front();
    inbound_.pop_front();
    inputTimer_ = true;
    const EventLoop::Clock::time_point next = NextFrame(frame);
    inputTimerId_ = loop_.At(next, [this, next] {
        inputTimer_ = false;
        PumpInput(next);
    });
    if (handler_) handler_(r);
}

void UsbPort::Send(const Report& report) {
    if (!Plugged()) return;
    if (!pacing_) {
        Deliver(report);
        return;
    }
    outbound_.push_back(report);
    PumpOutput(EventLoop::Clock::now());
}

void UsbPort::PumpOutput(EventLoop::Clock::time_point frame) {
    if (outputTimer_) return;
    if (outbound_.empty()) {
        RunIdleCallbacks();
        return;
    }
    Report r = outbound_.front();
    outbound_.pop_front();
    outputTimer_ = true;
    const EventLoop::Clock::time_point next = NextFrame(frame);
    outputTimerId_ = loop_.At(next, [this, next] {
        outputTimer_ = false;
        PumpOutput(next);
    });
    Deliver(r);
}

void UsbPort::AfterSent(std::function<void()> done) {
    if (outbound_.empty() && !outputTimer_) {
        done();
        return;
    }
    idleCallbacks_.push_back(std::move(done));
}

void UsbPort::RunIdleCallbacks() {
    while (!idleCallbacks_.empty()) {
        // Taken off the queue before the call, because the callback may itself clear or extend the
        // queue.
        auto cb = std::move(idleCallbacks_.front());
        idleCallbacks_.pop_front();
        cb();
    }
}

void UsbPort::DropPending() {
    inbound_.clear();
    outbound_.clear();
    if (inputTimer_) loop_.Cancel(inputTimerId_);
    if (outputTimer_) loop_.Cancel(outputTimerId_);
    // A cancelled timer can't reset its flag; left set, it would block the pump after the next
    // plug.
    inputTimer_ = outputTimer_ = false;
    idleCallbacks_.clear();  // reports waiting for these never leave now
}
