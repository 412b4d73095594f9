// The frame that carries every message between the program and a device, in
// both directions:
//
//   0xBE, N, N payload bytes, checksum high byte (bits 8..14), checksum low byte
//
// The checksum is a byte sum modulo 0x8000. Application firmware sums the
// payload only; boot loaders also add 0xBE and N (the "full" checksum). A link
// sends with one variant and accepts both, telling them apart by which sum
// matches (0xBE + N is never a multiple of 0x8000, so never both).
//
// Frames travel in 65-byte HID output reports (report number 0, 64 frame bytes,
// zero padding); input reports bring 64 data bytes, fed byte by byte to the
// FrameReceiver.
//
// Plain C++ without wx or hidapi, so that it can be built and fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

constexpr uint8_t kFrameStart = 0xBE;
constexpr uint8_t kAckByte = 0xFF;  // the one-byte acknowledgement message
constexpr int kFrameOverhead = 4;   // start, length, two checksum bytes
constexpr int kMaxFramePayload = 255;
constexpr int kMaxFrameLength = kMaxFramePayload + kFrameOverhead;
constexpr int kReportLength = 65;  // report number + 64 bytes
constexpr int kReportDataLength = 64;
constexpr uint32_t kFrameTimeoutMs = 200;  // from the length byte to the end of the frame

// Builds the frame of a payload. Only the low 8 bits of length count (N =
// length mod 256; a length of 256 makes an empty frame) and only N bytes are
// read. Returns the N + 4 frame bytes, or nothing when length is negative or
// payload is null while N > 0 (such a request cannot name N readable bytes).
std::vector<uint8_t> BuildFrame(const uint8_t* payload, int length, bool fullChecksum);

// Reports a frame of frameLength bytes takes (0 for an empty frame).
int ReportCount(int frameLength);

// Fills one output report (kReportLength bytes): report number 0, then the
// frame bytes from offset on, at most 64, then zero padding. Returns how many
// frame bytes it placed (0 when offset is at or past the end).
int FillReport(const uint8_t* frame, int frameLength, int offset, uint8_t* report);

enum class FrameKind {
    Application,  // the payload checksum matched
    Boot,         // the full checksum matched
};

// The receiving state machine of one link. Not thread-safe: one link thread
// feeds it.
class FrameReceiver {
public:
    enum class State : uint8_t { WaitStart, WaitLength, Payload, SumHigh, SumLow };

    // Millisecond tick (wrapping); the link uses the platform tick counter,
    // tests a fake one.
    using Clock = std::function<uint32_t()>;
    // Called inside Feed for each good frame, before the next byte is taken.
    // The payload points into the receiver's buffer and is overwritten by the
    // next frame: copy what you keep.
    using Delivery = std::function<void(FrameKind kind, const uint8_t* payload, int length)>;

    FrameReceiver(Clock clock, Delivery delivery);

    // One received byte. false: stop processing the rest of this report (the
    // byte did not start a frame).
    bool Feed(uint8_t b);
    // The data bytes of one input report, fed in order up to the first
    // rejected byte.
    void FeedReport(const uint8_t* data, int count);
    // After each read cycle: a frame not completed within kFrameTimeoutMs of its
    // length byte is dropped.
    void CheckDeadline();

    State state() const { return state_; }

private:
    void CheckAndDeliver();

    Clock clock_;
    Delivery delivery_;
    State state_ = State::WaitStart;
    uint8_t buffer_[256] = {};
    uint8_t length_ = 0;
    uint8_t remaining_ = 0;
    uint8_t index_ = 0;
    uint32_t payloadSum_ = 0;
    uint16_t headerSum_ = 0;
    uint16_t receivedSum_ = 0;
    uint32_t deadline_ = 0;
};
