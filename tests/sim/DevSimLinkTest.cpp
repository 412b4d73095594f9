// The emulator's application firmware side at the link level: which frames
// it acknowledges, and the behaviours tests switch on through its control
// socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "RawLink.h"

using namespace rawlink;
using Clock = std::chrono::steady_clock;

namespace {

// One device, product 4 with serial 00004001, and one handle on it. Tests call Start themselves
// because some need options on the command line, such as --silent. TearDown closes the handle
// before the bus is destroyed.
class DevSimLink : public ::testing::Test {
protected:
    void Start(std::vector<std::string> args = {}) {
        dev = &bus.Plug({4, "00004001", std::move(args)});
        ASSERT_TRUE(dev->Running());
        handle = hid_open(DEVICE_VENDOR_ID, 4, L"00004001");
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle) hid_close(handle);
    }
    SimBus bus;
    DevSim* dev = nullptr;
    hid_device* handle = nullptr;
};

TEST_F(DevSimLink, AcknowledgesOnlyWellFormedFramesWithThePayloadSum) {
    Start();
    // Gives BE 01 13 00 13: start byte, length, payload, then the sum with its high byte first.
    // Index 3 is therefore the high sum byte, which the next case changes from 00 to 80.
    Bytes good = Frame({0x13}, false);
    Bytes highBit = good;
    highBit[3] |= 0x80;
    // With start byte, length and sum this makes 65 bytes, one more than a 64-byte report holds.
    // Its sum is 61 * 0x13 = 0x0487, so the high sum byte is in use too.
    Bytes long61(61, 0x13);
    struct Case {
        const char* what;
        Bytes bytes;
        bool acked;
    } cases[] = {
        {"payload sum", good, true},
        {"full sum", Frame({0x13}, true), false},
        {"wrong sum", Bytes{0xBE, 0x01, 0x13, 0x00, 0x14}, false},
        {"bit 7 of the high sum byte", highBit, false},
        {"no start byte", Bytes{0x00, 0xBE, 0x01, 0x13, 0x00, 0x13}, false},
        {"over two reports", Frame(long61, false), true},
    };
    for (const Case& c : cases) {
        // Sent as raw bytes, because WriteFrame would build a correct frame around them.
        ASSERT_TRUE(WriteBytes(handle, c.bytes));
        Bytes got = ReadFrame(handle, c.acked ? 1000 : 150);
        // The model may answer after the acknowledgement; the first frame counts.
        if (c.acked)
            EXPECT_EQ(got, Ack()) << c.what;
        else
            EXPECT_TRUE(got.empty()) << c.what;
        // Empties the queue, so that a late answer to this case is not taken for the next one's
        // acknowledgement.
        while (!ReadFrame(handle, 50).empty()) {
        }
    }
    nlohmann::json s = Status(*dev);
    // Full sum, wrong sum and the changed high byte are bad frames. The report without a start
    // byte never becomes a frame and is counted apart as stray.
    EXPECT_EQ(s["badFrames"], 3);
    EXPECT_EQ(s["strayReports"], 1);
}

TEST_F(DevSimLink, KeepsTheMessagesItReceived) {
    Start();
    ASSERT_TRUE(WriteFrame(handle, {0x13, 0x00}, false));
    ASSERT_TRUE(WriteFrame(handle, {0x14}, true));  // dropped: wrong sum for the firmware
    ASSERT_EQ(ReadFrame(handle, 1000), Ack());
    // The result does not matter: the read takes whatever follows the acknowledgement and gives
    // the second frame time to be handled before the list is looked at.
    ReadFrame(handle, 100);
    // The list holds payloads as hex text, without start byte, length or sum. The dropped message
    // leaves no entry.
    EXPECT_EQ(Json(dev->Control("received")), nlohmann::json::array({"1300"}));
    EXPECT_EQ(dev->Control("clear-received"), "ok");
    EXPECT_EQ(Json(dev->Control("received")), nlohmann::json::array());
}

TEST_F(DevSimLink, AcksOffDelayAndSilence) {
    Start();
    ASSERT_EQ(dev->Control("acks off"), "ok");
    ASSERT_TRUE(WriteFrame(handle, {0x13}, false));
    Bytes first = ReadFrame(handle, 200);
    // Only the acknowledgement is switched off. The firmware model may still answer the message,
    // so an empty read is not demanded.
    EXPECT_NE(first, Ack());

    ASSERT_EQ(dev->Control("acks on"), "ok");
    ASSERT_EQ(dev->Control("delay 300"), "ok");
    // Taken before the write, so the measured time covers the whole delay. The first read ends
    // empty after 150 ms, and the second must not get its frame before 300 ms.
    auto start = Clock::now();
    ASSERT_TRUE(WriteFrame(handle, {0x13}, false));
    EXPECT_TRUE(ReadFrame(handle, 150).empty());
    EXPECT_EQ(ReadFrame(handle, 1000), Ack());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));

    ASSERT_EQ(dev->Control("delay 0"), "ok");
    // Delayed answers may still be on their way, and one of them would look like a reply from the
    // silent device.
    while (!ReadFrame(handle, 100).empty()) {
    }
    ASSERT_EQ(dev->Control("silent on"), "ok");
    ASSERT_TRUE(WriteFrame(handle, {0x13}, false));
    // Unlike "acks off", silence also covers the model's own answers, so nothing at all may
    // arrive.
    EXPECT_TRUE(ReadFrame(handle, 200).empty());
}

TEST_F(DevSimLink, SilentDeviceNeverAnswers) {
    Start({"--silent"});
    ASSERT_TRUE(WriteFrame(handle, {0x13}, false));
    EXPECT_TRUE(ReadFrame(handle, 200).empty());
    EXPECT_EQ(Status(*dev)["silent"], true);
}

// Garbage between frames: each frame still starts a report, and the noise
// never starts with 0xBE; a receiver that stops at the first stray byte of a
// report sees only the real frames.
TEST_F(DevSimLink, GarbageNeverStartsAReport) {
    Start();
    ASSERT_EQ(dev->Control("garbage on"), "ok");
    ASSERT_EQ(dev->Control("send 4142"), "ok");
    ASSERT_EQ(dev->Control("send 43"), "ok");
    uint8_t report[65];
    std::vector<Bytes> starts;
    int n;
    // Reads whole reports and not frames, as the noise has to be seen too. The loop ends once 200
    // ms pass without a report.
    while ((n = hid_read_timeout(handle, report, sizeof report, 200)) > 0) {
        ASSERT_EQ(n, 64);
        // The frame's length comes from its second byte: "AB" gives 2 + 2 + 2 = 6 bytes, and the
        // rest of the report is ignored. This works because both frames fit into one report.
        if (report[0] == 0xBE) starts.push_back(Bytes(report, report + 2 + report[1] + 2));
    }
    // Exactly two: a noise report starting with 0xBE would be counted here as a third.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], Frame(Text("AB"), false));
    EXPECT_EQ(starts[1], Frame(Text("C"), false));
}

TEST_F(DevSimLink, SendUsesTheChecksumOfTheMode) {
    Start({"--enter-boot-ms", "20"});
    ASSERT_EQ(dev->Control("send 4142"), "ok");
    Bytes f = ReadFrame(handle, 1000);
    EXPECT_TRUE(HasPayloadSum(f));
    EXPECT_EQ(PayloadOf(f), Text("AB"));
    // A single hex digit is half a byte, so the command is refused and nothing is sent.
    EXPECT_EQ(dev->Control("send 4"), "error send HEX (1 to 255 bytes)");

    ASSERT_TRUE(WriteFrame(handle, {0xFC}, false));
    hid_device* boot = OpenWhenPresent(4, L"1.0.0.0.0.0.A", 2000);
    ASSERT_NE(boot, nullptr);
    // The same command as before, now in the boot loader: the payload is unchanged and only the
    // kind of sum differs.
    ASSERT_EQ(dev->Control("send 4142"), "ok");
    f = ReadFrame(boot, 1000);
    EXPECT_TRUE(HasFullSum(f));
    EXPECT_EQ(PayloadOf(f), Text("AB"));
    hid_close(boot);
}

TEST_F(DevSimLink, PlugAgainUnderAnotherSerial) {
    Start();
    // The device is still plugged in, so this is an unplug and a new arrival in one: the open
    // handle is lost and the old serial disappears.
    ASSERT_EQ(dev->Control("plug 00004002"), "ok");
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(handle, buffer, sizeof buffer, 1000), -1);
    EXPECT_FALSE(Present(4, L"00004001"));
    EXPECT_TRUE(Present(4, L"00004002"));
    EXPECT_EQ(Status(*dev)["serial"], "00004002");
    ASSERT_EQ(dev->Control("unplug"), "ok");
    EXPECT_FALSE(Present(4, L"00004002"));
    EXPECT_EQ(Status(*dev)["plugged"], false);
    // Without a serial the device returns under the last one it had, 00004002, and not under the
    // one it was started with.
    ASSERT_EQ(dev->Control("plug"), "ok");
    EXPECT_TRUE(Present(4, L"00004002"));
}

TEST_F(DevSimLink, ControlErrorsAndSettingsPassThrough) {
    Start();
    // Unknown commands, bad values and missing arguments. rfind with position 0 matches only at
    // the start, so a result of 0 means that the answer begins with "error".
    for (const char* bad : {"frobnicate", "acks maybe", "delay -1", "fault reject-line x",
                            "fault sometimes", "settings-load {", "seed", "srec-dump"})
        EXPECT_EQ(dev->Control(bad).rfind("error", 0), 0u) << bad;
    EXPECT_TRUE(Json(dev->Control("settings")).is_object());
    EXPECT_EQ(dev->Control("version QF1E.01.047.0001"), "ok");
    EXPECT_EQ(Status(*dev)["firmware"], "QF1E.01.047.0001");
}

// SIGTERM unplugs: the socket file goes and open handles see the loss.
TEST_F(DevSimLink, StopUnplugs) {
    Start();
    std::string socketPath = dev->SocketPath();
    EXPECT_EQ(dev->Stop(), 0);
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(handle, buffer, sizeof buffer, 1000), -1);
    // An orderly stop removes the socket file, whereas a killed device leaves its file behind.
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
}

// With pacing, 40 messages written at once are acknowledged over at least
// 39 ms: one report per millisecond each way.
TEST(DevSimPacing, AtMostOneReportPerMillisecond) {
    SimBus bus;
    DevSim& dev = bus.Plug({4, "00004101", {"--pacing"}});
    ASSERT_TRUE(dev.Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 4, L"00004101");
    ASSERT_NE(d, nullptr);
    constexpr int kMessages = 40;
    auto start = Clock::now();
    // Everything is written before the first read, so the reader's own pace does not stretch the
    // time measured.
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(WriteFrame(d, {0x13}, false));
    int acks = 0;
    while (acks < kMessages) {
        Bytes f = ReadFrame(d, 1000);
        // Ends the test when the acknowledgements stop coming; the loop would otherwise never
        // reach its count.
        ASSERT_FALSE(f.empty());
        // Adds 1 for an acknowledgement and 0 for any other frame the model sends in between.
        acks += f == Ack();
    }
    // Forty reports have 39 gaps of one millisecond between them, hence one less than the number
    // of messages.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kMessages - 1));
    hid_close(d);
}

}  // namespace
