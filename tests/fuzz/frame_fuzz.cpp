// libFuzzer target for the frame receiver and builder (built by
// scripts/fuzz-frame). The input is cut into "reads" of device data; control
// bytes move the fake clock. Any crash, hang or out-of-bounds access is a
// finding; so is a frame built and fed back that does not arrive intact.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/Frame.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Device input: the first byte of each chunk says how long the read is and how
// far the clock moves before it.
void FeedAsReads(const uint8_t* data, size_t size) {
    uint32_t now = 0xFFFFFF00u;  // near the wrap of the tick
    FrameReceiver receiver([&now] { return now; },
                           [](FrameKind, const uint8_t* payload, int length) {
                               Check(length >= 1 && length <= kMaxFramePayload);
                               volatile uint8_t sink = payload[length - 1];
                               (void)sink;
                           });
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        size_t n = control % (kReportLength + 1);
        if (n > size - pos) n = size - pos;
        now += (control >> 6) * 70u;  // 0, 70, 140 or 210 ms
        receiver.FeedReport(data + pos, static_cast<int>(n));
        receiver.CheckDeadline();
        pos += n;
    }
}

// The input as a payload: built, cut into reports and received again.
void RoundTrip(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const bool full = data[0] & 1;
    const int length = static_cast<int>(size - 1);
    const std::vector<uint8_t> frame = BuildFrame(data + 1, length, full);
    Check(frame.size() == static_cast<size_t>((length & 0xFF) + kFrameOverhead));

    int deliveries = 0;
    uint32_t now = 0;
    FrameReceiver receiver([&now] { return now; },
                           [&](FrameKind kind, const uint8_t* payload, int n) {
                               ++deliveries;
                               Check(kind == (full ? FrameKind::Boot : FrameKind::Application));
                               Check(n == (length & 0xFF));
                               for (int i = 0; i < n; ++i) Check(payload[i] == data[1 + i]);
                           });
    uint8_t report[kReportLength];
    const int frameLength = static_cast<int>(frame.size());
    for (int offset = 0; offset < frameLength;) {
        offset += FillReport(frame.data(), frameLength, offset, report);
        Check(report[0] == 0);
        receiver.FeedReport(report + 1, kReportDataLength);
        receiver.CheckDeadline();
    }
    Check(deliveries == ((length & 0xFF) > 0 ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FeedAsReads(data, size);
    RoundTrip(data, size);
    return 0;
}
