// The transfer thread against emulated devices on the simulated bus: entering
// the boot loader, finding its marker, streaming the image and the one result.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>

#include "common/Products.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "log/DiagnosticLog.h"
#include "tests/log/TempDiagnosticLog.h"
#include "sim/support/SimBus.h"
#include "tests/burner/BurnTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

int MillisSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

DevSimOptions Device(uint16_t pid, const char* serial, std::vector<std::string> extra = {}) {
    DevSimOptions o;
    o.pid = pid;
    o.serial = serial;
    o.extraArgs = std::move(extra);
    return o;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens a device link the way a driver does and waits until it holds the device.
CommunicationThread* OpenDeviceLink(EventLog& log, OutgoingQueue& queue, uint16_t productId,
                                    const wchar_t* serial, bool fullChecksum) {
    DeviceInfo info = EmptyDeviceInfo();
    info.vendorId = DEVICE_VENDOR_ID;
    info.productId = productId;
    std::wcsncpy(info.serialNumber, serial, 30);
    auto* link = new CommunicationThread(&log, &queue, info, fullChecksum);
    CommunicationThread::Timing timing;
    timing.settleMs = 20;
    timing.reopenMs = 10;
    link->SetTiming(timing);
    if (link->Create() != wxTHREAD_NO_ERROR || link->Run() != wxTHREAD_NO_ERROR) {
        delete link;
        return nullptr;
    }
    if (!WaitUntil([&] { return link->IsConnected(); }, 5000))
        ADD_FAILURE() << "device link never connected";
    return link;
}

TEST(BurnerThread, FlashesADeviceSwitchedFromItsFirmware) {
    SimBus bus;
    DevSim& device = bus.Plug(Device(4, "00001234"));
    ASSERT_TRUE(device.Running());
    const std::string firmware = "QF1A.01.048.0000";
    TestImage image(MakeImageText(firmware, 60));

    EventLog deviceLog;
    OutgoingQueue deviceQueue;
    BurnRun run;
    run.deviceLink = OpenDeviceLink(deviceLog, deviceQueue, 4, L"00001234", false);
    ASSERT_NE(run.deviceLink, nullptr);
    CommunicationThread* const deviceLink = run.deviceLink;

    run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric);
    EXPECT_EQ(run.Result(20000), kBurnOk);
    const auto progress = run.log.Of(EVT_BURN_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().value, 100);
    // The device link of a device sent into its boot loader stays with its driver.
    EXPECT_EQ(run.deviceLink, deviceLink);

    // The boot loader kept exactly the image's lines, and the device now runs
    // the firmware the image names.
    const std::string dump = bus.Dir() + "/dump.s19";
    ASSERT_EQ(device.Control("srec-dump " + dump), "ok");
    EXPECT_EQ(ReadFile(dump), image.Text());
    EXPECT_TRUE(WaitUntil([&] { return StatusField(device, "mode") == "app"; }, 5000));
    EXPECT_EQ(StatusField(device, "firmware"), firmware);
    run.Finish();
}

TEST(BurnerThread, TakesOverADeviceAlreadyInItsBootLoader) {
    SimBus bus;
    DevSim& device = bus.Plug(Device(11, "12345678", {"--mode", "boot"}));
    ASSERT_TRUE(device.Running());
    // LF line ends and an S8 terminator this time.
    TestImage image(MakeImageText("QF5P.01.072.0000", 30, '8', "\n"));

    EventLog deviceLog;
    OutgoingQueue deviceQueue;
    BurnRun run;
    run.deviceLink = OpenDeviceLink(deviceLog, deviceQueue, 11, kBootSerial04, true);
    ASSERT_NE(run.deviceLink, nullptr);

    run.Start(11, true, image.Get(), "_K5_BOOT_V", kBootSerial04);
    EXPECT_EQ(run.Result(20000), kBurnOk);
    // A device in its boot loader is never sent the restart command.
    for (const std::string& m : Received(device)) EXPECT_NE(m, "fc");
    run.Finish();
}

TEST(BurnerThread, ReportsWhenTheBootLoaderNeverAppears) {
    SimBus bus;  // nothing on it
    TestImage image(MakeImageText("QF1A.01.048.0000", 3));
    BurnerThread::Timing timing = ShortTiming();
    timing.bootPolls = 20;
    BurnRun run;
    const auto start = Clock::now();
    run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric, timing);
    EXPECT_EQ(run.Result(5000), kBurnNoBootLoader);
    // 21 polls at the step cadence.
    EXPECT_GE(MillisSince(start), 21 * 10);
    EXPECT_TRUE(run.log.Of(EVT_BURN_PROGRESS).empty());
    run.Finish();
}

// A boot loader that misbehaves in one way; the transfer ends with its code,
// having sent every line at most once and nothing after the failing one.
TEST(BurnerThread, BootLoaderFaultsEndWithTheirCodes) {
    struct Case {
        const char* fault;
        int expected;
        int linesSent;
    };
    const Case cases[] = {
        {"fault reject-line 3", kBurnNoBootLoader, 3},
        {"fault silent-line 3", kBurnLineTimeout, 3},
        {"fault no-marker", kBurnNoMarker, 0},
        {"fault next-line-at-end", kBurnTextEnded, 12},  // header, 10 data lines, S9
    };
    BurnerThread::Timing timing = ShortTiming();
    timing.markerProbes = 10;
    timing.lineWaitMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimBus bus;
        DevSim& device = bus.Plug(Device(7, "1.0.0.0.0.0.A", {"--mode", "boot"}));
        ASSERT_TRUE(device.Running());
        ASSERT_EQ(device.Control(c.fault), "ok");
        TestImage image(MakeImageText("QF3A.01.052.0000", 10));
        BurnRun run;
        const auto start = Clock::now();
        run.Start(7, true, image.Get(), "_KVD03", kBootSerialGeneric, timing);
        EXPECT_EQ(run.Result(10000), c.expected);
        if (c.expected == kBurnLineTimeout) {
            EXPECT_GE(MillisSince(start), 300);
        }
        const auto received = Received(device);
        EXPECT_EQ(CountLines(received), c.linesSent);
        if (c.expected == kBurnNoMarker) {
            EXPECT_EQ(CountProbes(received), 11);
        }
        // The boot link is gone once the result is out: losing the device now
        // reports nothing to the handler, which may already be gone.
        ASSERT_EQ(device.Control("unplug"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(run.log.Of(EVT_LINK_DISCONNECTED).empty());
        run.Finish();
    }
}

TEST(BurnerThread, ImageProblemsEndTheTransfer) {
    // A line too long for one message stops the transfer before any of it is
    // sent; a text without an accepted terminating record ends with its own code.
    const std::string header = SRecord('0', 0, {'Q', 'F'}) + "\r\n";
    const std::string longLine = "S1" + std::string(246, '0') + "\r\n";  // 7 + 248 + 2 bytes
    struct Case {
        const char* what;
        std::string text;
        int expected;
        int linesSent;
    };
    const Case cases[] = {
        {"long line", header + longLine + SRecord('9', 0, {}) + "\r\n", kBurnLineTooLong, 1},
        {"no terminator", MakeImageText("QF1A.01.048.0000", 5, 0), kBurnTextEnded, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        DevSim& device = bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}));
        ASSERT_TRUE(device.Running());
        TestImage image(c.text);
        BurnRun run;
        run.Start(4, true, image.Get(), "_KVD01", kBootSerialGeneric);
        EXPECT_EQ(run.Result(10000), c.expected);
        EXPECT_EQ(CountLines(Received(device)), c.linesSent);
        run.Finish();
    }
}

// The test plays the boot loader's answers itself: the emulator stays silent
// and only shows what it received.
TEST(BurnerThread, AnswersDecideHowTheStreamGoesOn) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> answers;  // the frames given to each line, in order
        int expected;
    };
    // Header, two data lines, S9.
    const Case cases[] = {
        {"accepted and next-line both go on; the accepted terminator ends it",
         {{"_OK_"}, {"_NL_"}, {"_SNO_12345678", "_OK_"}, {"_OK_"}}, kBurnOk},
        {"next-line to the terminator leaves the text used up",
         {{"_OK_"}, {"_OK_"}, {"_OK_"}, {"_NL_"}}, kBurnTextEnded},
        {"a serial number is no answer", {{"_OK_"}, {"_SNO_12345678"}}, kBurnLineTimeout},
        {"rejected", {{"_NL_"}, {"_ER_"}}, kBurnNoBootLoader},
    };
    BurnerThread::Timing timing = ShortTiming();
    timing.lineWaitMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        DevSim& device = bus.Plug(
            Device(4, "1.0.0.0.0.0.A", {"--mode", "boot", "--silent"}));
        ASSERT_TRUE(device.Running());
        TestImage image(MakeImageText("QF1A.01.048.0000", 2));
        BurnRun run;
        run.Start(4, true, image.Get(), "_KVD01", kBootSerialGeneric, timing);
        ASSERT_TRUE(WaitUntil([&] { return CountProbes(Received(device)) > 0; }, 5000));
        // The marker counts as a prefix: more bytes may follow it.
        const std::string marker = "_KVD01 1.2";
        run.burner->OnBootFrame(marker.data(), static_cast<int>(marker.size()));
        int line = 0;
        for (const auto& frames : c.answers) {
            ++line;
            ASSERT_TRUE(WaitForLines(device, line, 3000)) << "line " << line;
            for (const std::string& frame : frames)
                run.burner->OnBootFrame(frame.data(), static_cast<int>(frame.size()));
        }
        EXPECT_EQ(run.Result(5000), c.expected);
        // Every line went out once: no resend after an answer or its absence.
        EXPECT_EQ(CountLines(Received(device)), static_cast<int>(c.answers.size()));
        run.Finish();
    }
}

TEST(BurnerThread, BootLinkLostWhileWaitingForTheMarker) {
    SimBus bus;
    DevSim& device = bus.Plug(
        Device(4, "1.0.0.0.0.0.A", {"--mode", "boot", "--silent"}));
    ASSERT_TRUE(device.Running());
    TestImage image(MakeImageText("QF1A.01.048.0000", 2));
    BurnerThread::Timing timing = ShortTiming();
    timing.markerProbes = 40;
    BurnRun run;
    run.Start(4, true, image.Get(), "_KVD01", kBootSerialGeneric, timing);
    ASSERT_TRUE(WaitUntil([&] { return CountProbes(Received(device)) >= 2; }, 5000));
    ASSERT_EQ(device.Control("unplug"), "ok");
    // The waits without a link count against the probes: the wait ends.
    EXPECT_EQ(run.Result(5000), kBurnNoMarker);
    run.Finish();
}

// Boot loaders of one product share one serial number: with two of them on
// the bus the transfer stops before any line, and no byte of the image
// reaches either device.
TEST(BurnerThread, TwoBootLoadersWithOneIdentityGetNoLine) {
    struct Case {
        const char* what;
        bool bootLoaderMode;  // the selected device is already in its boot loader
    };
    const Case cases[] = {
        {"a device in its boot loader beside another", true},
        {"a running device sent 0xFC beside a boot loader", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        DevSim& waiting = bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}));
        DevSim& selected =
            c.bootLoaderMode
                ? bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}))
                : bus.Plug(Device(4, "00001234", {"--enter-boot-ms", "50"}));
        ASSERT_TRUE(waiting.Running());
        ASSERT_TRUE(selected.Running());
        TestImage image(MakeImageText("QF1A.01.048.0000", 5));

        EventLog deviceLog;
        OutgoingQueue deviceQueue;
        BurnRun run;
        if (!c.bootLoaderMode) {
            run.deviceLink = OpenDeviceLink(deviceLog, deviceQueue, 4, L"00001234", false);
            ASSERT_NE(run.deviceLink, nullptr);
        }
        run.Start(4, c.bootLoaderMode, image.Get(), "_KVD01", kBootSerialGeneric);
        EXPECT_EQ(run.Result(10000), kBurnTwoBootLoaders);
        EXPECT_TRUE(run.log.Of(EVT_BURN_PROGRESS).empty());
        for (DevSim* d : {&waiting, &selected}) {
            EXPECT_EQ(CountLines(Received(*d)), 0);
            EXPECT_EQ(StatusField(*d, "linesReceived"), "0");
        }
        run.Finish();
    }
}

// The boot loader streamed to must be the chosen device's: when a boot loader
// of its model answers while the chosen device is still on the bus, or a second
// one turns up during the stream, the transfer stops, and the other device
// never gets a line.
TEST(BurnerThread, OnlyTheChosenDevicesBootLoaderGetsLines) {
    struct Case {
        const char* what;
        bool otherAtStart;  // the other boot loader is there from the start
        int result;
    };
    const Case cases[] = {
        {"the chosen device stays, another unit's boot loader answers", true, kBurnDeviceStayed},
        {"a second boot loader appears while streaming", false, kBurnSecondBootLoader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        DevSim& chosen = bus.Plug(Device(4, "00001234", {"--enter-boot-ms", "50"}));
        ASSERT_TRUE(chosen.Running());
        if (c.otherAtStart) {
            ASSERT_EQ(chosen.Control("fault ignore-boot-entry"), "ok");
        }
        // Answers a few milliseconds late: the stream lasts seconds, not a blink.
        ASSERT_EQ(chosen.Control("delay 4"), "ok");
        DevSim* other = nullptr;
        if (c.otherAtStart) {
            other = &bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}));
            ASSERT_TRUE(other->Running());
        }
        const int lines = 1500;
        TestImage image(MakeImageText("QF1A.01.048.0000", lines));

        EventLog deviceLog;
        OutgoingQueue deviceQueue;
        BurnRun run;
        run.deviceSerial = L"00001234";
        run.deviceLink = OpenDeviceLink(deviceLog, deviceQueue, 4, L"00001234", false);
        ASSERT_NE(run.deviceLink, nullptr);
        run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric);
        if (!c.otherAtStart) {
            ASSERT_TRUE(WaitForLines(chosen, 20, 10000));
            other = &bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}));
            ASSERT_TRUE(other->Running());
        }
        EXPECT_EQ(run.Result(20000), c.result);
        EXPECT_EQ(CountLines(Received(*other)), 0);
        if (!c.otherAtStart) {
            // Stopped well before the end: the chosen device stays in its boot loader.
            EXPECT_LT(CountLines(Received(chosen)), lines);
            EXPECT_EQ(StatusField(chosen, "mode"), "boot");
        }
        run.Finish();
    }
}

// The boot loader restarts right after it accepts the terminating record, and
// the host's HID layer may lose that last answer. The test plays the boot
// loader: a device that leaves after a terminating record that went out whole
// counts as having accepted it; one that leaves before does not.
TEST(BurnerThread, BootLoaderLeavingAfterTheTerminatingRecord) {
    struct Case {
        const char* what;
        int unplugAfterLine;  // lines answered with "_OK_" before the device goes
        int expected;
    };
    // Header, two data lines, S9.
    const Case cases[] = {
        {"gone without answering the terminating record", 4, kBurnOk},
        {"gone without answering a data line", 2, kBurnLineTimeout},
    };
    BurnerThread::Timing timing = ShortTiming();
    timing.lineWaitMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBus bus;
        DevSim& device = bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot", "--silent"}));
        ASSERT_TRUE(device.Running());
        TestImage image(MakeImageText("QF1A.01.048.0000", 2));
        BurnRun run;
        run.Start(4, true, image.Get(), "_KVD01", kBootSerialGeneric, timing);
        ASSERT_TRUE(WaitUntil([&] { return CountProbes(Received(device)) > 0; }, 5000));
        const std::string marker = "_KVD01";
        run.burner->OnBootFrame(marker.data(), static_cast<int>(marker.size()));
        const std::string ok = "_OK_";
        for (int line = 1; line < c.unplugAfterLine; ++line) {
            ASSERT_TRUE(WaitForLines(device, line, 3000)) << "line " << line;
            run.burner->OnBootFrame(ok.data(), static_cast<int>(ok.size()));
        }
        ASSERT_TRUE(WaitForLines(device, c.unplugAfterLine, 3000));
        const auto sent = Clock::now();
        ASSERT_EQ(device.Control("unplug"), "ok");
        EXPECT_EQ(run.Result(5000), c.expected);
        if (c.expected == kBurnOk) {
            // Decided by the loss of the link, not by the line's time-out.
            EXPECT_LT(MillisSince(sent), 900);
        }
        EXPECT_EQ(CountLines(Received(device)), c.unplugAfterLine);
        run.Finish();
    }
}

TEST(BurnerThread, DeletedMidTransferPostsNothing) {
    SimBus bus;  // the boot loader never appears
    TestImage image(MakeImageText("QF1A.01.048.0000", 2));
    BurnerThread::Timing timing = ShortTiming();
    timing.bootPolls = 100;  // a result would be due after about 1 s
    BurnRun run;
    run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric, timing);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    run.Finish();
    // The thread stopped at its next step, without waiting out the polls.
    EXPECT_LT(MillisSince(start), 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(run.log.Of(EVT_LINK_RESULT).empty());
}

TEST(BurnerThread, StreamsABuiltInPackageImage) {
    const FirmwareImage* smallest = &kFirmwarePackage[0];
    for (const FirmwareImage& f : kFirmwarePackage)
        if (f.size < smallest->size) smallest = &f;
    SimBus bus;
    DevSim& device = bus.Plug(Device(4, "1.0.0.0.0.0.A", {"--mode", "boot"}));
    ASSERT_TRUE(device.Running());
    BurnRun run;
    run.Start(4, true, smallest, "_KVD01", kBootSerialGeneric);
    EXPECT_EQ(run.Result(180000), kBurnOk);
    const auto progress = run.log.Of(EVT_BURN_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().value, 100);
    EXPECT_TRUE(WaitUntil([&] { return StatusField(device, "mode") == "app"; }, 5000));
    EXPECT_EQ(StatusField(device, "firmware"), std::string(smallest->name));
    run.Finish();
}

// The diagnostic log tells how a transfer went, from the burner's and the boot
// link's own threads: a whole transfer, and one that fails with its reason.
TEST(BurnerThread, TheLogTellsHowATransferWent) {
    TempDiagnosticLog log("kvdburnlog");
    ASSERT_TRUE(log.Started());
    auto logText = [] {
        wxString text;
        wxFFile(DiagnosticLogFile(), "rb").ReadAll(&text);
        return text;
    };
    {
        SimBus bus;
        DevSim& device = bus.Plug(Device(4, "00001234"));
        ASSERT_TRUE(device.Running());
        TestImage image(MakeImageText("QF1A.01.048.0000", 20));
        EventLog deviceLog;
        OutgoingQueue deviceQueue;
        BurnRun run;
        run.deviceLink = OpenDeviceLink(deviceLog, deviceQueue, 4, L"00001234", false);
        ASSERT_NE(run.deviceLink, nullptr);
        run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric);
        EXPECT_EQ(run.Result(20000), kBurnOk);
        run.Finish();
        const wxString text = logText();
        const wxString expected[] = {
            "burner: asked the firmware to start its boot loader",
            "opened (boot loader)",
            wxString::Format("burner: boot loader ready, sending %u bytes of %s",
                             unsigned(image.Get()->size), image.Get()->name),
            "burner: image transferred (code -1)",
        };
        int at = 0;
        for (const wxString& line : expected) {
            const int found = text.Mid(at).Find(line);
            ASSERT_NE(wxNOT_FOUND, found) << line << " (in order) in:\n" << text;
            at += found + static_cast<int>(line.length());
        }
    }
    {
        SimBus bus;  // nothing on it
        TestImage image(MakeImageText("QF1A.01.048.0000", 3));
        BurnerThread::Timing timing = ShortTiming();
        timing.bootPolls = 5;
        BurnRun run;
        run.Start(4, false, image.Get(), "_KVD01", kBootSerialGeneric, timing);
        EXPECT_EQ(run.Result(5000), kBurnNoBootLoader);
        run.Finish();
        const wxString text = logText();
        EXPECT_NE(wxNOT_FOUND, text.Find("burner: the boot loader did not appear")) << text;
        EXPECT_NE(wxNOT_FOUND, text.Find("burner: transfer failed (code 1)")) << text;
        EXPECT_NE(wxNOT_FOUND, text.Find("cannot open: hid_open: no HID device")) << text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    return RUN_ALL_TESTS();
}
