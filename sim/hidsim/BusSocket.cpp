/*
 * Frames outgoing messages, carries out the request that opens a conversation with a device, and
 * parses the text of a TCP device file. RequestDescription sends through SendMessage, then
 * alternates between taking messages from pending and receiving more bytes until a description
 * arrives.
 */
#include "sim/hidsim/BusSocket.h"

#include <chrono>

namespace hidsim {

bool SendMessage(BusFd fd, char kind, const void* body, size_t length, bool* disconnected) {
    if (disconnected) *disconnected = false;
    std::string out;
    if (!buswire::Append(out, kind, body, length)) return false;
    return SendAll(fd, out.data(), out.size(), disconnected);
}

bool RequestDescription(BusFd fd, char kind, int timeoutMs, buswire::Description& description,
                        std::string& pending) {
    if (!SendMessage(fd, kind, nullptr, 0)) return false;
    // One deadline covers the whole exchange, so bytes that trickle in do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pending.clear();
    for (;;) {
        char got = 0;
        std::string body;
        int taken = buswire::Take(pending, got, body);
        // Negative is a framing error; zero means the message is still incomplete and more bytes
        // are needed.
        if (taken < 0) return false;
        if (taken > 0) {
            if (got != buswire::kDescription) continue;  // nothing else may come first
            description = buswire::ParseDescription(body);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        int rc = WaitReadable(fd, static_cast<int>(left));
        if (rc <= 0) return false;
        if (ReceiveSome(fd, pending) == Received::Ended) return false;
    }
}

bool ParseTcpAddress(const std::string& text, uint16_t& port) {
    const std::string prefix = "tcp 127.0.0.1:";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    unsigned long value = 0;
    size_t i = prefix.size();
    size_t digits = 0;
    // Six digits are enough to show that a number is too large: 999999 fits the type and fails the
    // 0xFFFF check.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    if (digits == 0 || value == 0 || value > 0xFFFF) return false;
    // Only a line end may follow the port, so "5000x" is refused.
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace hidsim
