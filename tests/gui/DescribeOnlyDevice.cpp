/*
 * Listens on a Unix stream socket in the bus directory and answers with one description message
 * built in advance. The constructor prepares the message and the socket, then starts a thread that
 * serves one connection at a time until the destructor sets stop_. Both polls give up after 20 ms,
 * so the thread notices the flag soon.
 */
#include "tests/gui/DescribeOnlyDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

DescribeOnlyDevice::DescribeOnlyDevice(const std::string& busDir, const std::string& name,
                                       const buswire::Description& description)
    : path_(busDir + "/" + name + ".sock") {
    const std::string text = buswire::FormatDescription(description);
    buswire::Append(descriptionMessage_, buswire::kDescription, text.data(), text.size());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit together with its terminating null leaves listener_ at -1 and
    // starts no thread, so Plugged() returns false.
    if (path_.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    // Started last, because the thread reads listener_ and descriptionMessage_ without a lock.
    thread_ = std::thread([this] { Serve(); });
}

DescribeOnlyDevice::~DescribeOnlyDevice() {
    stop_ = true;
    // Joining comes first so that the listener is not closed while Serve() still polls it.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) {
        unlink(path_.c_str());
        close(listener_);
    }
}

void DescribeOnlyDevice::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        Answer(connection);
        close(connection);
    }
}

// Answers every describe or open on one connection until the host closes it.
void DescribeOnlyDevice::Answer(int connection) {
    std::string buffer;
    while (!stop_) {
        pollfd p{connection, POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        if (ready < 0) return;
        if (ready == 0) continue;
        char bytes[512];
        const ssize_t n = read(connection, bytes, sizeof bytes);
        if (n <= 0) return;
        buffer.append(bytes, static_cast<size_t>(n));
        char kind;
        std::string body;
        int taken;
        // One read may bring several messages or only part of one, so buffer outlives the read.
        while ((taken = buswire::Take(buffer, kind, body)) == 1) {
            if (kind == buswire::kDescribe || kind == buswire::kOpen)
                if (write(connection, descriptionMessage_.data(), descriptionMessage_.size()) < 0)
                    return;
        }
        if (taken < 0) return;
    }
}
