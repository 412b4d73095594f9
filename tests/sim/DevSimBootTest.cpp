// The emulator's boot loader: entering it with 0xFC, the marker, the check of
// each S-record line, the restart into the flashed firmware, and the faults
// tests arm to see how the program copes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "RawLink.h"

using namespace rawlink;

namespace {

// The one payload the boot loader answers with its marker. It begins with 0xFC, the byte that
// alone sends running firmware into its boot loader, but here all four bytes are needed: the first
// three get no answer.
const Bytes kProbe = {0xFC, 'F', 'W', '_'};

// A small image: S0 header naming the firmware, two S3 data lines, S7.
std::vector<std::string> SmallImage(const std::string& name = "QF1E.01.047.0001") {
    // Tests pick records by position: 0 is the header, 1 and 2 carry data, and the last ends the
    // image. The two data records hold four bytes each, which gives the 8 that the status reports
    // as dataBytes after a flash.
    return {SRecord('0', 0, Text(name)), SRecord('3', 0x08000000, {1, 2, 3, 4}),
            SRecord('3', 0x08000004, {5, 6, 7, 8}), SRecord('7', 0x08000000, {})};
}

// The device hangs up right after acknowledging 0xFC: as with hidraw, the
// acknowledgement may be lost.
bool AckOrHangUp(const Bytes& frame) { return frame.empty() || frame == Ack(); }

// Each test calls StartInBootLoader first, since dev and boot are null until then. TearDown closes
// whatever boot still points to, so a test that closes the handle itself has to clear or replace
// it.
class DevSimBoot : public ::testing::Test {
protected:
    // A device started in its boot loader, opened.
    void StartInBootLoader(uint16_t pid, std::vector<std::string> extra = {}) {
        // The serial given here is the one the flashed firmware comes back under, so tests look
        // for 00005001 after a restart. The 20 ms restart keeps that well inside their waits of up
        // to 2000 ms.
        extra.insert(extra.end(),
                     {"--mode", "boot", "--app-serial", "00005001", "--reboot-ms", "20"});
        dev = &bus.Plug({pid, "BOOT1", extra});
        ASSERT_TRUE(dev->Running());
        this->pid = pid;
        boot = hid_open(DEVICE_VENDOR_ID, pid, L"BOOT1");
        ASSERT_NE(boot, nullptr);
    }
    // Runs before the members are destroyed, so the handle is closed while the bus still exists.
    void TearDown() override {
        if (boot) hid_close(boot);
    }
    // Sends one message with the full sum and returns the answer's payload as text.
    std::string Ask(const Bytes& message, int timeoutMs = 1000) {
        EXPECT_TRUE(WriteFrame(boot, message, true));
        Bytes f = ReadFrame(boot, timeoutMs);
        // A missing answer becomes a text of its own, so tables and comparisons can expect silence
        // just as they expect "_OK_" or "_ER_".
        if (f.empty()) return "(none)";
        // Checked here, so every answer read through Ask is also tested for the boot loader's kind
        // of checksum.
        EXPECT_TRUE(HasFullSum(f));
        Bytes p = PayloadOf(f);
        return std::string(p.begin(), p.end());
    }

    // Sends every line of an image; each is accepted. The device hangs up
    // right after its answer to the terminating record, and as with hidraw
    // that last answer may be lost.
    void Flash(const std::vector<std::string>& image) {
        // Stops one short of the end: with four records it sends 0, 1 and 2, because the last one
        // has a looser rule. The image must not be empty, as back() needs an element.
        for (size_t i = 0; i + 1 < image.size(); ++i)
            EXPECT_EQ(Ask(LineMessage(image[i])), "_OK_") << image[i];
        const std::string last = Ask(LineMessage(image.back()));
        EXPECT_TRUE(last == "_OK_" || last == "(none)") << last;
    }

    SimBus bus;
    DevSim* dev = nullptr;
    hid_device* boot = nullptr;
    uint16_t pid = 0;
};

// Runs the same entry sequence for each product. Products 4 and 7 share a boot serial and differ
// only in the marker, so serial and marker are both checked.
TEST(DevSimEnterBoot, FcAcknowledgesThenReenumeratesUnderTheBootSerial) {
    struct Case {
        uint16_t pid;
        const wchar_t* bootSerial;
        const char* marker;
    } cases[] = {
        {4, L"1.0.0.0.0.0.A", "_KVD01"},  {7, L"1.0.0.0.0.0.A", "_KVD03"},
        {8, L"12345678", "_KVD04"},       {9, L"12345678", "_KVD04"},
        {10, L"12345678", "_KVD04"},      {11, L"12345678", "_K5_BOOT_V"},
        {12, L"12345678", "_K5_BOOT_V"},
    };
    SimBus bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // Shortens the wait between the acknowledgement and the boot loader's arrival, as seven
        // devices go through it one after another.
        DevSim& dev = bus.Plug({c.pid, "00006001", {"--enter-boot-ms", "20"}});
        ASSERT_TRUE(dev.Running());
        hid_device* app = hid_open(DEVICE_VENDOR_ID, c.pid, L"00006001");
        ASSERT_NE(app, nullptr);
        // Still the payload sum here, because the application firmware drops frames with the full
        // sum. From the probe on, the boot loader wants the full one.
        ASSERT_TRUE(WriteFrame(app, {0xFC}, false));
        EXPECT_TRUE(AckOrHangUp(ReadFrame(app, 1000)));
        uint8_t buffer[65];
        // The loop ends on a time-out (0) as well as on a loss (-1). The read after it, with no
        // wait, tells them apart: only a device that has gone gives -1 at once.
        while (hid_read_timeout(app, buffer, sizeof buffer, 1000) > 0) {
        }
        EXPECT_EQ(hid_read_timeout(app, buffer, sizeof buffer, 0), -1);
        hid_close(app);

        // The old handle is of no use any more: the boot loader appears as a new device with its
        // own serial and has to be opened afresh.
        hid_device* boot = OpenWhenPresent(c.pid, c.bootSerial, 2000);
        ASSERT_NE(boot, nullptr);
        EXPECT_FALSE(Present(c.pid, L"00006001"));
        EXPECT_EQ(Status(dev)["mode"], "boot");
        ASSERT_TRUE(WriteFrame(boot, kProbe, true));
        Bytes answer = PayloadOf(ReadFrame(boot, 1000));
        EXPECT_EQ(std::string(answer.begin(), answer.end()), c.marker);
        hid_close(boot);
        // Takes this device off the bus before the next case plugs in its own under the same
        // application serial.
        dev.Stop();
    }
}

TEST_F(DevSimBoot, BootLoaderTakesOnlyFullSumFramesAndNoAcknowledgements) {
    StartInBootLoader(7);
    // The right bytes with the wrong kind of sum. Silence is the expected result, so the wait is
    // short.
    ASSERT_TRUE(WriteFrame(boot, kProbe, false));
    EXPECT_TRUE(ReadFrame(boot, 150).empty());
    EXPECT_EQ(Ask({0xFC, 'F', 'W'}, 150), "(none)");  // not the probe
    // Ask returns the first frame that arrives. An acknowledgement sent ahead of the marker would
    // be returned in its place and fail this comparison.
    EXPECT_EQ(Ask(kProbe), "_KVD03");
}

TEST_F(DevSimBoot, ChecksEachLine) {
    StartInBootLoader(4);
    // Gives S30708000000DEAD65: the count 07 covers four address bytes, two data bytes and the
    // checksum. The cases below cut and change this text by position.
    std::string good = SRecord('3', 0x08000000, {0xDE, 0xAD});
    std::string badSum = good;
    // Swaps the last digit for one that surely differs: 65 becomes 60, and a final 0 would become
    // 1.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string lower = good;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The loop lowered the record letter too. It is put back so that the case tests the hex digits
    // alone.
    lower[0] = 'S';
    // Each refused line is meant to break one rule. The S4 record has a correct checksum, so its
    // type is the reason; the line with count 0A announces ten bytes where seven follow.
    struct Case {
        const char* what;
        std::string line, end;
        const char* answer;
    } cases[] = {
        {"CR CR", good, "\r\r", "_OK_"},
        {"one CR", good, "\r", "_OK_"},
        {"lower-case hex", lower, "\r\r", "_OK_"},
        {"S2 record", SRecord('2', 0x012345, {1, 2, 3}), "\r\r", "_OK_"},
        {"no line end", good, "", "_ER_"},
        {"LF line end", good, "\n", "_ER_"},
        {"three CRs", good, "\r\r\r", "_ER_"},
        {"checksum", badSum, "\r\r", "_ER_"},
        {"count too big", "S30A0800000001FF" + good.substr(16), "\r\r", "_ER_"},
        {"odd digits", good + "0", "\r\r", "_ER_"},
        {"not hex", "S3070800000XDEADFF", "\r\r", "_ER_"},
        {"S4 record", "S4030000FC", "\r\r", "_ER_"},
        {"no S", "X" + good.substr(1), "\r\r", "_ER_"},
        {"empty", "", "\r\r", "_ER_"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(LineMessage(c.line, c.end)), c.answer) << c.what;
    nlohmann::json s = Status(*dev);
    // The totals follow the table: four accepted and ten refused make its fourteen rows, so a new
    // row changes one of them. No row is an accepted S0, which would restart the count, or an S7,
    // which would end the session.
    EXPECT_EQ(s["linesAccepted"], 4);
    EXPECT_EQ(s["linesRejected"], 10);
}

TEST_F(DevSimBoot, FlashRestartsIntoTheNamedFirmwareWithABlankStore) {
    StartInBootLoader(4, {"--seed", "7"});
    // Taken before the flash, as the store is expected to differ afterwards.
    nlohmann::json seeded = Json(dev->Control("settings"));
    std::vector<std::string> image = SmallImage();
    Flash(image);

    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(boot, buffer, sizeof buffer, 1000), -1);
    hid_device* app = OpenWhenPresent(4, L"00005001", 2000);
    ASSERT_NE(app, nullptr);
    nlohmann::json s = Status(*dev);
    EXPECT_EQ(s["mode"], "app");
    EXPECT_EQ(s["firmware"], "QF1E.01.047.0001");
    EXPECT_EQ(s["dataBytes"], 8);
    // Without seeded settings the store would look the same before and after, so the comparison
    // would say nothing.
    if (seeded != nlohmann::json::object()) {
        EXPECT_NE(Json(dev->Control("settings")), seeded);
    }
    ASSERT_TRUE(WriteFrame(app, {0x13}, false));  // the firmware runs: it acknowledges
    EXPECT_EQ(ReadFrame(app, 1000), Ack());
    hid_close(app);

    std::string dump = bus.Dir() + "/dump.srec";
    ASSERT_EQ(dev->Control("srec-dump " + dump), "ok");
    std::stringstream got, expected;
    // Read in binary and compared byte for byte: the dump holds the lines in the order sent, each
    // ended by CR LF whatever line end was used on the link.
    got << std::ifstream(dump, std::ios::binary).rdbuf();
    for (const std::string& line : image) expected << line << "\r\n";
    EXPECT_EQ(got.str(), expected.str());
}

TEST_F(DevSimBoot, AnotherS0StartsTheImageAfresh) {
    StartInBootLoader(8);
    std::vector<std::string> image = SmallImage("QF4W.01.075.0000");
    EXPECT_EQ(Ask(LineMessage(image[0])), "_OK_");
    EXPECT_EQ(Ask(LineMessage(image[1])), "_OK_");
    EXPECT_EQ(Ask(LineMessage(image[0])), "_OK_");
    // The count goes 1, 2 and back to 1: the second header drops what came before it. Without that
    // it would be 3.
    EXPECT_EQ(Status(*dev)["linesAccepted"], 1);
}

TEST_F(DevSimBoot, LineFaults) {
    StartInBootLoader(9);
    std::vector<std::string> image = SmallImage();
    ASSERT_EQ(dev->Control("fault reject-line 2"), "ok");
    ASSERT_EQ(dev->Control("fault silent-line 3"), "ok");
    EXPECT_EQ(Ask(LineMessage(image[0])), "_OK_");
    EXPECT_EQ(Ask(LineMessage(image[1])), "_ER_");
    EXPECT_EQ(Ask(LineMessage(image[1]), 200), "(none)");
    EXPECT_EQ(Ask(LineMessage(image[1])), "_OK_");  // line 4: no fault left
    // Both faults have already struck and are still listed; they stay until "fault none" removes
    // them.
    EXPECT_EQ(Json(dev->Control("status"))["faults"],
              nlohmann::json::array({"reject-line 2", "silent-line 3"}));
    ASSERT_EQ(dev->Control("fault none"), "ok");

    ASSERT_EQ(dev->Control("fault no-marker"), "ok");
    EXPECT_EQ(Ask(kProbe, 200), "(none)");
}

TEST_F(DevSimBoot, UnplugInTheMiddleOfTheStream) {
    StartInBootLoader(10);
    std::vector<std::string> image = SmallImage();
    ASSERT_EQ(dev->Control("fault unplug-at-line 2"), "ok");
    EXPECT_EQ(Ask(LineMessage(image[0])), "_OK_");
    // Written directly and not through Ask, because this line is expected to end in a hang-up and
    // not in an answer.
    ASSERT_TRUE(WriteFrame(boot, LineMessage(image[1]), true));
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(boot, buffer, sizeof buffer, 1000), -1);
    EXPECT_FALSE(Present(10, L"BOOT1"));
    hid_close(boot);

    // Plugged again, the boot loader starts over and counts lines from 1.
    ASSERT_EQ(dev->Control("plug"), "ok");
    boot = OpenWhenPresent(10, L"BOOT1", 1000);
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(Status(*dev)["mode"], "boot");
    EXPECT_EQ(Ask(LineMessage(image[0])), "_OK_");
}

TEST_F(DevSimBoot, NoReenumerateAndLateReenumerate) {
    StartInBootLoader(11);
    std::vector<std::string> image = SmallImage("QF5P.01.071.0000");
    ASSERT_EQ(dev->Control("fault no-reenumerate"), "ok");
    Flash(image);
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(boot, buffer, sizeof buffer, 1000), -1);
    hid_close(boot);
    boot = nullptr;
    // Ten times the restart delay of 20 ms, so a device that is absent now is being held back and
    // not merely slow.
    usleep(200 * 1000);
    EXPECT_FALSE(Present(11, L"00005001"));
    EXPECT_EQ(Status(*dev)["plugged"], false);
    ASSERT_EQ(dev->Control("plug"), "ok");  // comes back as the new firmware
    EXPECT_TRUE(Present(11, L"00005001"));

    // Clears no-reenumerate, which would otherwise keep the device away after the next restart as
    // well.
    ASSERT_EQ(dev->Control("fault none"), "ok");
    ASSERT_EQ(dev->Control("fault reenumerate-late 400"), "ok");
    hid_device* app = hid_open(DEVICE_VENDOR_ID, 11, L"00005001");
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(WriteFrame(app, {0xFC}, false));
    EXPECT_TRUE(AckOrHangUp(ReadFrame(app, 1000)));
    hid_close(app);
    ASSERT_TRUE(WaitAbsent(11, L"BOOT1", 1000));
    usleep(300 * 1000);  // 300 ms default + 400 ms late
    EXPECT_FALSE(Present(11, L"BOOT1"));
    boot = OpenWhenPresent(11, L"BOOT1", 2000);
    EXPECT_NE(boot, nullptr);
}

}  // namespace

TEST_F(DevSimBoot, LoseEndAnswerRestartsWithoutTheLastAnswer) {
    StartInBootLoader(12);
    std::vector<std::string> image = SmallImage("QF5P.01.071.0000");
    ASSERT_EQ(dev->Control("fault lose-end-answer"), "ok");
    // Flash is not used here, since it accepts the last answer whether it arrives or not, and this
    // test needs it to be missing.
    for (size_t i = 0; i + 1 < image.size(); ++i) EXPECT_EQ(Ask(LineMessage(image[i])), "_OK_");
    ASSERT_TRUE(WriteFrame(boot, LineMessage(image.back()), true));
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(boot, buffer, sizeof buffer, 1000), -1) << "the answer came through";
    hid_close(boot);
    // Keeps TearDown from closing the same handle twice.
    boot = nullptr;
    // The terminating record was taken all the same: the new firmware runs.
    hid_device* app = OpenWhenPresent(12, L"00005001", 2000);
    ASSERT_NE(app, nullptr);
    hid_close(app);
    nlohmann::json s = Status(*dev);
    EXPECT_EQ(s["mode"], "app");
    EXPECT_EQ(s["firmware"], "QF5P.01.071.0000");
    // All four records count, the terminating one included, and the number outlives the restart
    // into the firmware.
    EXPECT_EQ(s["linesAccepted"], 4);
    EXPECT_EQ(s["faults"], nlohmann::json::array({"lose-end-answer"}));
}
