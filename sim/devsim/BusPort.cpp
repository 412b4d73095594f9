/*
 * Offers one emulated device to host programs through a listening socket. Callbacks of the loop
 * accept connections and collect incoming bytes for each; whole messages cut from them are
 * answered with the description or handed on as written reports. Reports from the device go to
 * each opened connection through its own output queue.
 */
#include "sim/devsim/BusPort.h"

#include <poll.h>

#include "sim/devsim/SocketFile.h"

namespace {
// A host that stops reading must not make the emulator grow without bound:
// like hidraw's report queue, reports beyond this are dropped for that handle.
constexpr size_t kMaxQueuedBytes = 8u << 20;
}  // namespace

bool BusPort::Plug(const buswire::Description& description, std::string& error) {
    // Plugging in again closes the old connections first, so no host keeps one made under the
    // earlier description.
    if (Plugged()) Unplug();
    int fd = socketfile::Listen(path_, 64, error);
    if (fd < 0) return false;
    description_ = description;
    listenFd_ = fd;
    loop_.Watch(fd, POLLIN, [this](short) { Accept(); });
    return true;
}

void BusPort::Unplug() {
    socketfile::StopListening(loop_, listenFd_, path_);
    // Close erases the entry, so each round starts again from begin().
    while (!connections_.empty()) {
        auto it = connections_.begin();
        Flush(it->first, it->second);  // what already left the device still arrives
        Close(it->first);
    }
    DropPending();
}

void BusPort::Accept() {
    socketfile::AcceptAll(listenFd_, [this](int fd) {
        connections_[fd] = Connection{};
        loop_.Watch(fd, POLLIN, [this, fd](short revents) { OnConnection(fd, revents); });
    });
}

void BusPort::OnConnection(int fd, short revents) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (revents & POLLOUT) Flush(fd, c);
    // Hang-ups and errors also go through the read, which tells whether data came or the
    // connection ended.
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    switch (socketfile::ReadInto(fd, c.in)) {
    case socketfile::Read::Nothing: return;
    case socketfile::Read::Ended: Close(fd); return;
    case socketfile::Read::Data: break;
    }
    // One read can bring several messages or part of one; an incomplete rest waits in c.in.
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
        // c refers into connections_, so this must be checked before the next round touches c.in.
        if (connections_.find(fd) == connections_.end() || !Plugged()) return;
    }
}

void BusPort::HandleMessage(int fd, Connection& c, char kind, const std::string& body) {
    // Opening is answered with the description too; writes before it are ignored.
    if (kind == buswire::kDescribe || kind == buswire::kOpen) {
        std::string text = buswire::FormatDescription(description_);
        Queue(fd, c, buswire::kDescription, text.data(), text.size());
        if (kind == buswire::kOpen) c.open = true;
    } else if (kind == buswire::kWrite && c.open) {
        TakeReport(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
}

void BusPort::Deliver(const Report& report) {
    for (auto& [fd, c] : connections_) {
        if (!c.open) continue;
        // Checked before adding, so a queue of exactly 8388608 bytes still takes one more report.
        // A report dropped for two handles counts twice.
        if (c.out.size() > kMaxQueuedBytes) {
            ++droppedReports_;
            continue;
        }
        Queue(fd, c, buswire::kReport, report.data(), report.size());
    }
}

void BusPort::Queue(int fd, Connection& c, char kind, const void* body, size_t length) {
    buswire::Append(c.out, kind, body, length);
    Flush(fd, c);
}

void BusPort::Flush(int fd, Connection& c) { socketfile::Flush(loop_, fd, c.out); }

void BusPort::Close(int fd) {
    socketfile::Close(loop_, fd);
    // References to this Connection end here.
    connections_.erase(fd);
}

size_t BusPort::OpenHandles() const {
    size_t n = 0;
    // Connections that only asked for the description do not count.
    for (auto& [fd, c] : connections_) n += c.open ? 1 : 0;
    return n;
}
