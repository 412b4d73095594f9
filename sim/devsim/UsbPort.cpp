/*
 * Picks the transport from the options and passes reports between it and the device's handler.
 * Without pacing, both directions go straight through. With pacing, each direction has its own
 * queue and timer flag: a pump passes on one report and arms the timer, which calls the pump again
 * until the queue is empty.
 */
#include "sim/devsim/UsbPort.h"

#include <cstring>

#include "sim/devsim/BusPort.h"
#include "sim/devsim/Options.h"
#include "sim/devsim/UhidPort.h"

namespace {
constexpr double kFrameIntervalMs = 1.0;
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
    PumpInput();
}

void UsbPort::PumpInput() {
    if (inputTimer_ || inbound_.empty()) return;
    Report r = inbound_.front();
    inbound_.pop_front();
    // Set before the handler runs, so a report arriving from inside the handler is queued and
    // keeps its turn.
    inputTimer_ = true;
    inputTimerId_ = loop_.After(kFrameIntervalMs, [this] {
        inputTimer_ = false;
        PumpInput();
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
    PumpOutput();
}

void UsbPort::PumpOutput() {
    if (outputTimer_) return;
    if (outbound_.empty()) {
        // Comes a full interval after the last report: three sent together leave at about 0, 1 and
        // 2 ms, and the callbacks run at about 3 ms.
        RunIdleCallbacks();
        return;
    }
    Report r = outbound_.front();
    outbound_.pop_front();
    outputTimer_ = true;
    outputTimerId_ = loop_.After(kFrameIntervalMs, [this] {
        outputTimer_ = false;
        PumpOutput();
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
