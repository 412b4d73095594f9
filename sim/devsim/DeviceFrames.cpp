/*
 * Builds checksummed frames and cuts them into reports on the way out, and rebuilds frames from
 * reports on the way in. Both directions use FrameChecksum, so they follow the same two sum rules.
 * The receiver gathers bytes across Feed calls until the length byte says the frame is whole;
 * Finish then checks it and hands on the payload.
 */
#include "sim/devsim/DeviceFrames.h"

#include <algorithm>

namespace {
constexpr uint8_t kStart = 0xBE;
constexpr auto kFrameTime = std::chrono::milliseconds(200);
}  // namespace

// For payload 01 02 the Payload sum is 3, while Full starts at 0xBE + 2 = 192 and ends at 195
// (0xC3).
uint16_t FrameChecksum(const uint8_t* payload, size_t length, FrameSum kind) {
    uint32_t sum = kind == FrameSum::Full ? kStart + static_cast<uint32_t>(length) : 0;
    for (size_t i = 0; i < length; ++i) sum += payload[i];
    return static_cast<uint16_t>(sum % 0x8000);
}

std::vector<uint8_t> BuildDeviceFrame(const uint8_t* payload, size_t length, FrameSum kind) {
    std::vector<uint8_t> frame;
    // N is one byte, so a longer payload gives an empty frame, which CutIntoReports turns into no
    // reports.
    if (length > 255) return frame;
    uint16_t sum = FrameChecksum(payload, length, kind);
    frame.push_back(kStart);
    frame.push_back(static_cast<uint8_t>(length));
    frame.insert(frame.end(), payload, payload + length);
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    return frame;
}

std::vector<UsbPort::Report> CutIntoReports(const std::vector<uint8_t>& frame,
                                            const uint8_t* fill) {
    std::vector<UsbPort::Report> reports;
    for (size_t pos = 0; pos < frame.size(); pos += UsbPort::kReportSize) {
        UsbPort::Report r{};
        size_t n = std::min(UsbPort::kReportSize, frame.size() - pos);
        std::copy(frame.begin() + pos, frame.begin() + pos + n, r.begin());
        // Padding is taken from the same offset, so fill must hold 64 bytes: a 70-byte frame puts
        // 6 bytes in its second report, followed by fill[6] to fill[63].
        if (fill) std::copy(fill + n, fill + UsbPort::kReportSize, r.begin() + n);
        reports.push_back(r);
    }
    return reports;
}

void DeviceFrameReceiver::Feed(const UsbPort::Report& report, Clock::time_point now) {
    // Lateness is noticed only when another report arrives, and that report is then judged as a
    // possible frame start.
    if (inFrame_ && now - started_ > kFrameTime) {
        ++timedOut_;
        inFrame_ = false;
    }
    size_t pos = 0;
    if (!inFrame_) {
        if (report[0] != kStart) {
            ++stray_;
            return;
        }
        inFrame_ = true;
        started_ = now;
        bytes_.clear();
    }
    // Header (2) + payload (N) + checksum (2); N is known once byte 1 is in.
    while (pos < report.size()) {
        bytes_.push_back(report[pos++]);
        if (bytes_.size() >= 2 && bytes_.size() == size_t(bytes_[1]) + 4) {
            Finish();
            return;  // the rest of the report is padding
        }
    }
}

void DeviceFrameReceiver::Finish() {
    inFrame_ = false;
    size_t n = bytes_[1];
    const uint8_t* payload = bytes_.data() + 2;
    uint8_t high = bytes_[n + 2], low = bytes_[n + 3];
    // The high byte carries bits 8..14 only: a set bit 7 is a sender fault.
    uint16_t expected = FrameChecksum(payload, n, accepted_);
    if ((high & 0x80) || ((high << 8) | low) != expected) {
        ++badFrames_;
        return;
    }
    handler_(std::vector<uint8_t>(payload, payload + n));
}
