/*
 * Builds and reads raw frames over hidapi handles, finds devices by serial, and shapes the text
 * that tests exchange with the simulator. Outgoing payloads are framed and then cut into
 * fixed-size reports; incoming reports are joined until the frame's own length byte says it is
 * complete, and the sum checks then work on that whole frame. The functions share no state, and
 * the waiting ones measure against a steady-clock deadline.
 */
#include "RawLink.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace rawlink {

using Clock = std::chrono::steady_clock;

// The count is a single byte, so a payload may hold at most 255 bytes. Payload {0xFF} ends in 00
// FF with the payload sum, and in 01 BE with the full sum (0xBE + 0x01 + 0xFF = 0x1BE).
Bytes Frame(const Bytes& payload, bool fullSum) {
    unsigned sum = fullSum ? 0xBE + static_cast<unsigned>(payload.size()) : 0;
    Bytes f = {0xBE, static_cast<uint8_t>(payload.size())};
    for (uint8_t b : payload) {
        f.push_back(b);
        sum += b;
    }
    sum &= 0x7FFF;
    f.push_back(static_cast<uint8_t>(sum >> 8));
    f.push_back(static_cast<uint8_t>(sum));
    return f;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool WriteBytes(hid_device* d, const Bytes& bytes) {
    // A 70-byte frame takes two reports, the second with 6 bytes and zeros after them. Empty input
    // sends nothing and returns true.
    for (size_t pos = 0; pos < bytes.size(); pos += 64) {
        uint8_t report[65] = {0};
        for (size_t i = 0; i < 64 && pos + i < bytes.size(); ++i) report[1 + i] = bytes[pos + i];
        if (hid_write(d, report, sizeof report) != 65) return false;
    }
    return true;
}

Bytes ReadFrame(hid_device* d, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes frame;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remaining time is worked out anew for each report, so skipped reports cannot extend
        // the wait. Stopping at zero also keeps a negative value from hidapi, which would block
        // without limit.
        if (left <= 0) return {};
        uint8_t report[65];
        int n = hid_read_timeout(d, report, sizeof report, static_cast<int>(left));
        if (n < 0) return {};
        if (n == 0) continue;
        size_t i = 0;
        // Checked only before a frame has begun, as a continuation report may start with any byte.
        if (frame.empty() && report[0] != 0xBE) continue;
        for (; i < static_cast<size_t>(n); ++i) {
            frame.push_back(report[i]);
            // The 4 covers marker, count and two sum bytes: N = 1 completes at 5 bytes. The rest
            // of the report, such as padding, is dropped.
            if (frame.size() >= 2 && frame.size() == frame[1] + 4u) return frame;
        }
    }
}

Bytes PayloadOf(const Bytes& f) {
    if (f.size() < 4) return {};
    return Bytes(f.begin() + 2, f.end() - 2);
}

// Needs at least two bytes; both callers check the size first.
static unsigned SumOf(const Bytes& f) {
    return static_cast<unsigned>(f[f.size() - 2]) << 8 | f.back();
}

bool HasPayloadSum(const Bytes& f) {
    if (f.size() < 4) return false;
    unsigned s = 0;
    for (uint8_t b : PayloadOf(f)) s += b;
    return SumOf(f) == (s & 0x7FFF);
}

bool HasFullSum(const Bytes& f) {
    if (f.size() < 4) return false;
    unsigned s = 0xBE + f[1];
    for (uint8_t b : PayloadOf(f)) s += b;
    return SumOf(f) == (s & 0x7FFF);
}

hid_device* OpenWhenPresent(uint16_t pid, const std::wstring& serial, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (hid_device* d = hid_open(DEVICE_VENDOR_ID, pid, serial.c_str())) return d;
        // Tested after the attempt, so even a zero timeout tries once. The caller must close the
        // returned handle.
        if (Clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Present(uint16_t pid, const std::wstring& serial) {
    hid_device_info* list = hid_enumerate(DEVICE_VENDOR_ID, pid);
    bool found = false;
    for (hid_device_info* p = list; p; p = p->next)
        found = found || (p->serial_number && serial == p->serial_number);
    hid_free_enumeration(list);
    return found;
}

bool WaitAbsent(uint16_t pid, const std::wstring& serial, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Present(pid, serial)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

nlohmann::json Json(const std::string& answer) {
    if (answer.rfind("ok ", 0) != 0) return nullptr;
    // The false turns off exceptions: malformed text gives a discarded value, which becomes null
    // below.
    nlohmann::json j = nlohmann::json::parse(answer.substr(3), nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
}

Bytes LineMessage(const std::string& line, const std::string& end) {
    Bytes m = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};
    m.insert(m.end(), line.begin(), line.end());
    m.insert(m.end(), end.begin(), end.end());
    return m;
}

std::string SRecord(char type, uint32_t address, const Bytes& data) {
    int addressBytes = (type == '0' || type == '1' || type == '5' || type == '9') ? 2
                       : (type == '2' || type == '6' || type == '8')             ? 3
                                                                                 : 4;
    Bytes body;
    // The count covers address, data and checksum, but not itself.
    body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body) sum += b;
    // Ones' complement of the sum's low byte: type 9, address 0 and no data sum to 3, giving
    // S9030000FC.
    body.push_back(static_cast<uint8_t>(~sum));
    std::string line = std::string("S") + type;
    char hex[3];
    for (uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

}  // namespace rawlink
