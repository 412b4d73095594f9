#include "sim/devsim/UsbPort.h"

#include <poll.h>

#include <cstring>

#include "sim/devsim/SocketFile.h"

namespace {
// A host that stops reading must not make the emulator grow without bound:
// like hidraw's report queue, reports beyond this are dropped for that handle.
constexpr size_t kMaxQueuedBytes = 8u << 20;
constexpr double kFrameIntervalMs = 1.0;
}  // namespace

bool UsbPort::Plug(const buswire::Description& description, std::string& error) {
    if (Plugged()) Unplug();
    int fd = socketfile::Listen(path_, 64, error);
    if (fd < 0) return false;
    description_ = description;
    listenFd_ = fd;
    loop_.Watch(fd, POLLIN, [this](short) { Accept(); });
    return true;
}

void UsbPort::Unplug() {
    socketfile::StopListening(loop_, listenFd_, path_);
    while (!connections_.empty()) {
        auto it = connections_.begin();
        Flush(it->first, it->second);  // what already left the device still arrives
        Close(it->first);
    }
    inbound_.clear();
    outbound_.clear();
    if (inputTimer_) loop_.Cancel(inputTimerId_);
    if (outputTimer_) loop_.Cancel(outputTimerId_);
    inputTimer_ = outputTimer_ = false;
    idleCallbacks_.clear();  // reports waiting for these never leave now
}

void UsbPort::Accept() {
    socketfile::AcceptAll(listenFd_, [this](int fd) {
        connections_[fd] = Connection{};
        loop_.Watch(fd, POLLIN, [this, fd](short revents) { OnConnection(fd, revents); });
    });
}

void UsbPort::OnConnection(int fd, short revents) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (revents & POLLOUT) Flush(fd, c);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    switch (socketfile::ReadInto(fd, c.in)) {
        case socketfile::Read::Nothing: return;
        case socketfile::Read::Ended: Close(fd); return;
        case socketfile::Read::Data: break;
    }
    for (;;) {
        char kind = 0;
        std::string body;
        int taken = buswire::Take(c.in, kind, body);
        if (taken < 0) {  // the host broke the framing
            Close(fd);
            return;
        }
        if (taken == 0) return;
        HandleMessage(fd, c, kind, body);
        if (connections_.find(fd) == connections_.end() || !Plugged()) return;
    }
}

void UsbPort::HandleMessage(int fd, Connection& c, char kind, const std::string& body) {
    if (kind == buswire::kDescribe || kind == buswire::kOpen) {
        std::string text = buswire::FormatDescription(description_);
        Queue(fd, c, buswire::kDescription, text.data(), text.size());
        if (kind == buswire::kOpen) c.open = true;
    } else if (kind == buswire::kWrite && c.open) {
        TakeReport(body);
    }
}

void UsbPort::TakeReport(const std::string& body) {
    // The device has no numbered reports: byte 0 must be report number 0, and
    // at most 64 data bytes follow (a shorter write is padded, as the HID
    // layer does).
    if (body.empty() || body[0] != 0 || body.size() > kReportSize + 1) {
        ++badReports_;
        return;
    }
    Report r{};
    std::memcpy(r.data(), body.data() + 1, body.size() - 1);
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
        auto cb = std::move(idleCallbacks_.front());
        idleCallbacks_.pop_front();
        cb();
    }
}

void UsbPort::Deliver(const Report& report) {
    for (auto& [fd, c] : connections_) {
        if (!c.open) continue;
        if (c.out.size() > kMaxQueuedBytes) {
            ++droppedReports_;
            continue;
        }
        Queue(fd, c, buswire::kReport, report.data(), report.size());
    }
}

void UsbPort::Queue(int fd, Connection& c, char kind, const void* body, size_t length) {
    buswire::Append(c.out, kind, body, length);
    Flush(fd, c);
}

void UsbPort::Flush(int fd, Connection& c) { socketfile::Flush(loop_, fd, c.out); }

void UsbPort::Close(int fd) {
    socketfile::Close(loop_, fd);
    connections_.erase(fd);
}

size_t UsbPort::OpenHandles() const {
    size_t n = 0;
    for (auto& [fd, c] : connections_) n += c.open ? 1 : 0;
    return n;
}
