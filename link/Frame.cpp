#include "link/Frame.h"

#include <cstring>

namespace {

constexpr uint16_t kSumMask = 0x7FFF;

// True once now is later than deadline; wrap-safe over the 32-bit tick.
bool TickLater(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

}  // namespace

std::vector<uint8_t> BuildFrame(const uint8_t* payload, int length, bool fullChecksum) {
    if (length < 0) return {};
    const int n = length & 0xFF;
    if (n > 0 && payload == nullptr) return {};

    std::vector<uint8_t> frame(static_cast<size_t>(n) + kFrameOverhead);
    frame[0] = kFrameStart;
    frame[1] = static_cast<uint8_t>(n);
    // At most 0xBE + 255 + 255 * 255: fits 16 bits.
    uint16_t sum = fullChecksum ? static_cast<uint16_t>(kFrameStart + n) : 0;
    for (int i = 0; i < n; ++i) {
        frame[2 + i] = payload[i];
        sum = static_cast<uint16_t>(sum + payload[i]);
    }
    frame[2 + n] = static_cast<uint8_t>((sum >> 8) & 0x7F);
    frame[3 + n] = static_cast<uint8_t>(sum & 0xFF);
    return frame;
}

int ReportCount(int frameLength) {
    if (frameLength <= 0) return 0;
    return (frameLength + kReportDataLength - 1) / kReportDataLength;
}

int FillReport(const uint8_t* frame, int frameLength, int offset, uint8_t* report) {
    std::memset(report, 0, kReportLength);
    if (frame == nullptr || offset < 0 || offset >= frameLength) return 0;
    int count = frameLength - offset;
    if (count > kReportDataLength) count = kReportDataLength;
    std::memcpy(report + 1, frame + offset, static_cast<size_t>(count));
    return count;
}

FrameReceiver::FrameReceiver(Clock clock, Delivery delivery)
    : clock_(std::move(clock)), delivery_(std::move(delivery)) {}

bool FrameReceiver::Feed(uint8_t b) {
    switch (state_) {
    case State::WaitStart:
        if (b != kFrameStart) return false;
        headerSum_ = kFrameStart;
        // The frame's 200 ms run from its length byte; this only keeps the
        // deadline of an earlier frame from dropping a start byte that ends a
        // report before the length byte arrives in the next one.
        deadline_ = clock_() + kFrameTimeoutMs;
        state_ = State::WaitLength;
        return true;
    case State::WaitLength:
        deadline_ = clock_() + kFrameTimeoutMs;
        length_ = remaining_ = b;
        index_ = 0;
        headerSum_ = static_cast<uint16_t>(headerSum_ + b);
        payloadSum_ = 0;
        receivedSum_ = 0;
        // An empty frame is dropped at once; its checksum bytes are then read
        // as fresh input.
        state_ = b > 0 ? State::Payload : State::WaitStart;
        return true;
    case State::Payload:
        buffer_[index_++] = b;  // index_ < length_ <= 255
        payloadSum_ += b;
        if (--remaining_ == 0) state_ = State::SumHigh;
        return true;
    case State::SumHigh:
        receivedSum_ = static_cast<uint16_t>(b << 8);
        state_ = State::SumLow;
        return true;
    case State::SumLow:
        // Bit 7 of the high byte is not part of the sum, whatever the sender put there.
        receivedSum_ = static_cast<uint16_t>((receivedSum_ | b) & kSumMask);
        state_ = State::WaitStart;
        CheckAndDeliver();
        return true;
    }
    return false;
}

void FrameReceiver::CheckAndDeliver() {
    FrameKind kind;
    if (receivedSum_ == (payloadSum_ & kSumMask))
        kind = FrameKind::Application;
    else if (receivedSum_ == ((headerSum_ + payloadSum_) & kSumMask))
        kind = FrameKind::Boot;
    else
        return;  // bad checksum: dropped without a word
    if (delivery_) delivery_(kind, buffer_, length_);
}

void FrameReceiver::FeedReport(const uint8_t* data, int count) {
    if (data == nullptr) return;
    for (int i = 0; i < count; ++i)
        if (!Feed(data[i])) return;
}

void FrameReceiver::CheckDeadline() {
    if (state_ != State::WaitStart && TickLater(clock_(), deadline_)) state_ = State::WaitStart;
}
