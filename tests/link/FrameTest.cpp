// Frames: building, cutting into reports, and the receiving state machine.
#include "link/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------
// Building

struct BuildCase {
    const char* name;
    Bytes payload;
    int length;
    bool full;
    Bytes expected;  // empty: the builder refuses
};

class BuildFrameTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildFrameTest, ProducesTheWireBytes) {
    const BuildCase& c = GetParam();
    const uint8_t* payload = c.payload.empty() ? nullptr : c.payload.data();
    EXPECT_EQ(BuildFrame(payload, c.length, c.full), c.expected);
}

const Bytes k300 = [] {
    Bytes b(300);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFrameTest,
    ::testing::Values(
        BuildCase{"AckPayloadSum", {0xFF}, 1, false, {0xBE, 0x01, 0xFF, 0x00, 0xFF}},
        BuildCase{"AckFullSum", {0xFF}, 1, true, {0xBE, 0x01, 0xFF, 0x01, 0xBE}},
        BuildCase{"EmptyPayloadSum", {}, 0, false, {0xBE, 0x00, 0x00, 0x00}},
        // Only the low 8 bits of the length count: 256 is an empty frame and
        // nothing of the payload is read.
        BuildCase{"Length256PayloadSum", Repeat(0x55, 256), 256, false, {0xBE, 0x00, 0x00, 0x00}},
        BuildCase{"Length256FullSum", Repeat(0x55, 256), 256, true, {0xBE, 0x00, 0x00, 0xBE}},
        BuildCase{"Length256WithoutPayload", {}, 256, false, {0xBE, 0x00, 0x00, 0x00}},
        // 255 x 0xFF = 0xFE01: bit 15 is dropped from the high byte.
        BuildCase{"LargestSumPayload", Repeat(0xFF, 255), 255, false,
                  Concat({{0xBE, 0xFF}, Repeat(0xFF, 255), {0x7E, 0x01}})},
        // 0xBE + 255 + 0xFE01 = 0xFFBE.
        BuildCase{"LargestSumFull", Repeat(0xFF, 255), 255, true,
                  Concat({{0xBE, 0xFF}, Repeat(0xFF, 255), {0x7F, 0xBE}})},
        // 300 mod 256 = 44: the first 44 bytes (sum 0..43 = 946 = 0x03B2).
        BuildCase{"Length300TakesFirst44", k300, 300, false,
                  Concat({{0xBE, 44}, Bytes(k300.begin(), k300.begin() + 44), {0x03, 0xB2}})},
        BuildCase{"NegativeLengthRefused", {1, 2, 3}, -1, false, {}},
        BuildCase{"NullPayloadRefused", {}, 3, false, {}}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Cutting into reports

// Cuts a frame the way both senders do.
std::vector<Bytes> CutIntoReports(const Bytes& frame) {
    std::vector<Bytes> reports;
    const int length = static_cast<int>(frame.size());
    for (int offset = 0; offset < length;) {
        Bytes report(kReportLength, 0xAA);
        offset += FillReport(frame.data(), length, offset, report.data());
        reports.push_back(report);
    }
    return reports;
}

TEST(FrameReports, ReportCountPaddingAndOrder) {
    const struct {
        int payloadLength;
        int reports;
    } cases[] = {{0, 1}, {1, 1}, {60, 1}, {61, 2}, {124, 2}, {125, 3}, {255, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE("payload length " + std::to_string(c.payloadLength));
        Bytes payload(static_cast<size_t>(c.payloadLength));
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
        const Bytes frame = BuildFrame(payload.data(), c.payloadLength, false);
        const std::vector<Bytes> reports = CutIntoReports(frame);

        EXPECT_EQ(ReportCount(static_cast<int>(frame.size())), c.reports);
        ASSERT_EQ(static_cast<int>(reports.size()), c.reports);
        Bytes carried;
        for (const Bytes& r : reports) {
            ASSERT_EQ(r.size(), static_cast<size_t>(kReportLength));
            EXPECT_EQ(r[0], 0x00) << "report number";
            carried.insert(carried.end(), r.begin() + 1, r.end());
        }
        // The frame in order, then zero padding up to the end of the last report.
        EXPECT_EQ(Bytes(carried.begin(), carried.begin() + frame.size()), frame);
        EXPECT_EQ(Bytes(carried.begin() + frame.size(), carried.end()),
                  Bytes(carried.size() - frame.size(), 0x00));
    }
}

TEST(FrameReports, FillReportPastTheEndPlacesNothing) {
    const Bytes frame = {0xBE, 0x01, 0x07, 0x00, 0x07};
    Bytes report(kReportLength, 0xAA);
    EXPECT_EQ(FillReport(frame.data(), 5, 5, report.data()), 0);
    EXPECT_EQ(report, Bytes(kReportLength, 0x00));
}

// ---------------------------------------------------------------------------
// Receiving

struct Delivered {
    FrameKind kind;
    Bytes payload;
    bool operator==(const Delivered& o) const { return kind == o.kind && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Delivered& d) {
    os << (d.kind == FrameKind::Application ? "app[" : "boot[");
    for (uint8_t b : d.payload) os << ' ' << std::hex << int(b);
    return os << " ]";
}

// A receiver with a fake clock that records its deliveries.
struct Rx {
    uint32_t now = 1000;
    std::vector<Delivered> got;
    FrameReceiver receiver{[this] { return now; },
                           [this](FrameKind kind, const uint8_t* p, int n) {
                               got.push_back({kind, Bytes(p, p + n)});
                           }};

    // One read cycle: the bytes of one report, then the deadline check.
    void Read(const Bytes& data) {
        receiver.FeedReport(data.data(), static_cast<int>(data.size()));
        receiver.CheckDeadline();
    }
};

// An input report: the bytes, zero padded to 64 like the device's reports.
Bytes Report(const Bytes& bytes) {
    Bytes r = bytes;
    r.resize(kReportDataLength, 0x00);
    return r;
}

const Bytes kAck = {0xBE, 0x01, 0xFF, 0x00, 0xFF};
const Bytes kAckFull = {0xBE, 0x01, 0xFF, 0x01, 0xBE};
const Bytes kMsg7 = {0xBE, 0x01, 0x07, 0x00, 0x07};
const Delivered kApp7{FrameKind::Application, {0x07}};
const Delivered kAppAck{FrameKind::Application, {0xFF}};
const Delivered kBootAck{FrameKind::Boot, {0xFF}};

struct ReadStep {
    uint32_t advanceMs;  // clock moves on before this read
    Bytes report;
};

struct ReceiveCase {
    const char* name;
    std::vector<ReadStep> reads;
    std::vector<Delivered> expected;
};

class ReceiveTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveTest, Delivers) {
    const ReceiveCase& c = GetParam();
    Rx rx;
    for (const ReadStep& step : c.reads) {
        rx.now += step.advanceMs;
        rx.Read(step.report);
    }
    EXPECT_EQ(rx.got, c.expected);
}

const Bytes kLong = [] {
    Bytes p(130);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(0x30 + i);
    return p;
}();
const Bytes kLongFrame = BuildFrame(kLong.data(), 130, false);  // 134 bytes, 3 reports
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + std::min(to, b.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveTest,
    ::testing::Values(
        ReceiveCase{"TwoFramesInOneReport", {{0, Report(Concat({kMsg7, kAck}))}}, {kApp7, kAppAck}},
        // The first rejected byte ends the report: the 0xBE after it is never seen.
        ReceiveCase{"GarbageHidesLaterStart", {{0, Report(Concat({{0x12}, kMsg7}))}}, {}},
        ReceiveCase{"PaddingStopsThenNextReportStartsFresh",
                    {{0, Report(kMsg7)}, {10, Report(kAck)}},
                    {kApp7, kAppAck}},
        ReceiveCase{"FrameAcrossThreeReportsInTime",
                    {{0, Slice(kLongFrame, 0, 64)},
                     {100, Slice(kLongFrame, 64, 128)},
                     {100, Report(Slice(kLongFrame, 128, 200))}},
                    {{FrameKind::Application, kLong}}},
        // A read cycle that ends 201 ms after the length byte with the frame
        // still incomplete drops it; the rest of it then starts with a byte
        // other than 0xBE and is rejected.
        ReceiveCase{"FrameAcrossReportsTooLate",
                    {{0, Slice(kLongFrame, 0, 64)},
                     {201, Slice(kLongFrame, 64, 128)},
                     {5, Report(Slice(kLongFrame, 128, 200))}},
                    {}},
        // An empty frame is dropped without a checksum test; its checksum
        // bytes (00 00) then end the report.
        ReceiveCase{"EmptyFrameThenZeroSumEndsReport",
                    {{0, Report(Concat({{0xBE, 0x00, 0x00, 0x00}, kMsg7}))}},
                    {}},
        // ... unless what follows the length byte starts a frame.
        ReceiveCase{
            "EmptyFrameFollowedByFrame", {{0, Report(Concat({{0xBE, 0x00}, kMsg7}))}}, {kApp7}},
        ReceiveCase{"HighBit7Ignored", {{0, Report({0xBE, 0x01, 0x07, 0x80, 0x07})}}, {kApp7}},
        ReceiveCase{"AckWithFullSumIsBootMessage", {{0, Report(kAckFull)}}, {kBootAck}},
        // A bad checksum drops the frame but the report goes on.
        ReceiveCase{"BadSumDroppedRestOfReportRead",
                    {{0, Report(Concat({{0xBE, 0x01, 0x07, 0x00, 0x08}, kAck}))}},
                    {kAppAck}},
        // Sums wider than 15 bits compare modulo 0x8000, both variants.
        ReceiveCase{
            "LargestSumsBothVariants",
            {{0, BuildFrame(Repeat(0xFF, 255).data(), 255, false)},
             {0, {}},
             {0, BuildFrame(Repeat(0xFF, 255).data(), 255, true)}},
            {{FrameKind::Application, Repeat(0xFF, 255)}, {FrameKind::Boot, Repeat(0xFF, 255)}}},
        // A start byte that ends one report, its length byte in the next read,
        // long after the previous frame: the earlier frame's deadline must not
        // drop it.
        ReceiveCase{"StartByteEndsReport",
                    {{0, Report(kMsg7)}, {1000, {0xBE}}, {5, Report(Slice(kMsg7, 1, 5))}},
                    {kApp7, kApp7}},
        ReceiveCase{"ReportFullOf0xBE",
                    {{0, Repeat(0xBE, 64)},
                     {0, Repeat(0xBE, 64)},
                     {0, Repeat(0xBE, 64)},
                     {0, Repeat(0xBE, 64)}},
                    {}}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

TEST(FrameReceiverDeadline, RunsTwoHundredMillisecondsFromTheLengthByte) {
    // Starting just before the tick wraps, the deadline comparison must wrap too.
    for (uint32_t start : {1000u, 0xFFFFFF80u}) {
        for (uint32_t wait : {200u, 201u}) {
            SCOPED_TRACE("start " + std::to_string(start) + ", wait " + std::to_string(wait));
            Rx rx;
            rx.now = start;
            rx.Read({0xBE, 0x01, 0x07});
            EXPECT_EQ(rx.receiver.state(), FrameReceiver::State::SumHigh);
            rx.now += wait;
            rx.Read({});  // a read that returned nothing
            rx.Read({0x00, 0x07});
            if (wait <= 200)
                EXPECT_EQ(rx.got, std::vector<Delivered>{kApp7});
            else
                EXPECT_TRUE(rx.got.empty());
            EXPECT_EQ(rx.receiver.state(), FrameReceiver::State::WaitStart);
        }
    }
}

TEST(FrameRoundTrip, EveryLengthBothVariants) {
    std::mt19937 random(7);
    for (bool full : {false, true}) {
        for (int n = 0; n <= 256; ++n) {
            SCOPED_TRACE(std::string(full ? "full" : "payload") + " sum, length " +
                         std::to_string(n));
            Bytes payload(static_cast<size_t>(n));
            for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
            Rx rx;
            // The HID layer drops the report number.
            for (const Bytes& report : CutIntoReports(BuildFrame(payload.data(), n, full)))
                rx.Read(Bytes(report.begin() + 1, report.end()));
            const int sent = n & 0xFF;
            if (sent == 0) {
                EXPECT_TRUE(rx.got.empty());
            } else {
                ASSERT_EQ(rx.got.size(), 1u);
                EXPECT_EQ(rx.got[0].kind, full ? FrameKind::Boot : FrameKind::Application);
                EXPECT_EQ(rx.got[0].payload, Bytes(payload.begin(), payload.begin() + sent));
            }
        }
    }
}

// Bad input of every kind must never crash, hang or read past a buffer (the
// sanitizer builds check the last), and nothing delivered may be empty or
// longer than a frame can carry.
TEST(FrameReceiverBadInput, SeededRandomReports) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Rx rx;
        for (int read = 0; read < 20000; ++read) {
            const int length = static_cast<int>(random() % (kReportLength + 1));
            Bytes data(static_cast<size_t>(length));
            const unsigned style = random() % 4;
            for (uint8_t& b : data) {
                switch (style) {
                case 0: b = static_cast<uint8_t>(random()); break;                      // noise
                case 1: b = (random() % 3 == 0) ? 0xBE : static_cast<uint8_t>(random()); break;
                case 2: b = 0xBE; break;                                 // all start bytes
                default: b = static_cast<uint8_t>(random() % 4); break;  // short lengths, N = 0
                }
            }
            // Sometimes a well-formed frame, truncated or with a wrong sum.
            if (random() % 8 == 0) {
                Bytes payload(random() % 80);
                for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
                data = BuildFrame(payload.data(), static_cast<int>(payload.size()), random() % 2);
                if (random() % 2) data.resize(random() % data.size());
                else data.back() ^= static_cast<uint8_t>(1 + random() % 255);
                if (data.size() > kReportDataLength) data.resize(kReportDataLength);
            }
            rx.now += random() % 150;
            rx.receiver.FeedReport(data.data(), static_cast<int>(data.size()));
            rx.receiver.CheckDeadline();
        }
        for (const Delivered& d : rx.got) {
            ASSERT_GE(d.payload.size(), 1u);
            ASSERT_LE(d.payload.size(), 255u);
        }
    }
}

}  // namespace
