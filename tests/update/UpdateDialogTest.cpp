// The update dialog driving emulated devices on the simulated bus: whole
// updates, the password exchange, a device already in its boot loader, and the
// failures the user sees as "Code (N)".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "package/FirmwareImage.h"
#include "sim/support/SimBus.h"
#include "tests/update/DialogTestSupport.h"
#include "tests/EmulatorAnswer.h"
#include "tests/update/ShortTimings.h"
#include "ui/SettingsDialog.h"
#include "ui/ControlNames.h"

using namespace update_window;

namespace {

const char* const kImage = "QF1A.01.047.0000";  // what the package offers product 4
const char* const kOldFirmware = "QF1A.01.040.0000";
const wchar_t* const kSerial = L"00004711";

using sim_test::Answer;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuiAvailable()) GTEST_SKIP() << "no X display for the GUI tests";
        imageIndex = ImageIndex(kImage);
        ASSERT_GE(imageIndex, 0) << kImage << " is not in the package";
    }

    // A product-4 device running older firmware, with seeded settings.
    DevSim& PlugKvd01(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--firmware-version", kOldFirmware});
        DevSim& dev = bus.Plug({.pid = 4, .serial = kSerial, .extraArgs = extra});
        EXPECT_TRUE(dev.Running());
        EXPECT_EQ(dev.Control("seed 7"), "ok");
        return dev;
    }

    DialogRun Run() {
        DialogRun run;
        run.device = MakeDevice(4, kSerial, L"QF1A.01.040.0000", imageIndex);
        return run;
    }

    // The device now runs the package image, and the boot loader received
    // exactly the image's text.
    void ExpectRunsImage(DevSim& dev) {
        const nlohmann::json status = Answer(dev, "status");
        EXPECT_EQ(status.value("mode", ""), "app");
        EXPECT_EQ(status.value("firmware", ""), kImage);
        const std::string dump = bus.Dir() + "/received.srec";
        ASSERT_EQ(dev.Control("srec-dump " + dump), "ok");
        EXPECT_TRUE(ReadFile(dump) == kFirmwarePackage[imageIndex].text)
            << "the lines the boot loader accepted differ from the image text";
    }

    SimBus bus;
    int imageIndex = -1;
};

// Every setting is kept, the device name (3) too: it lies outside the ids
// written back (4 to 202), and the verify writes it when the new firmware lost it.
void ExpectSameSettings(const nlohmann::json& before, const nlohmann::json& after) {
    ASSERT_TRUE(before.is_object());
    ASSERT_FALSE(before.empty()) << "the device had no settings to keep";
    ASSERT_TRUE(after.is_object());
    for (auto it = before.begin(); it != before.end(); ++it) {
        ASSERT_TRUE(after.contains(it.key())) << "setting " << it.key() << " missing";
        EXPECT_EQ(after[it.key()], it.value()) << "setting " << it.key() << " changed";
    }
}

TEST_F(UpdateDialogTest, WholeUpdateKeepsTheSettings) {
    DevSim& dev = PlugKvd01();
    const nlohmann::json before = Answer(dev, "settings");
    DialogRun run = Run();
    int burnPeak = 0;
    // When each stage ended, to see where the time of an update goes.
    using Clock = std::chrono::steady_clock;
    Clock::time_point begun, read, streaming, burnt, back;
    auto mark = [](Clock::time_point& t, bool reached) {
        if (reached && t == Clock::time_point()) t = Clock::now();
    };
    run.watch = [&](SettingsDialog& d) {
        burnPeak = std::max(burnPeak, Control<wxGauge>(d, kBurnGauge)->GetValue());
        mark(begun, !Control<wxButton>(d, kBeginButton)->IsEnabled());
        mark(read, Control<wxCheckBox>(d, kReadBox)->Get3StateValue() == wxCHK_CHECKED);
        mark(streaming, burnPeak > 0);
        mark(burnt, Control<wxCheckBox>(d, kBurnBox)->Get3StateValue() == wxCHK_CHECKED);
        mark(back, Control<wxCheckBox>(d, kRebootBox)->Get3StateValue() == wxCHK_CHECKED);
    };
    run.after = [&](SettingsDialog& d) {
        EXPECT_EQ(Control<wxStaticText>(d, kStatusLine)->GetLabel(), "Processing, Ok!");
        EXPECT_EQ(Control<wxGauge>(d, kReadGauge)->GetValue(), 100);
        for (const char* box : {kReadBox, kBurnBox, kRebootBox, kWriteBox})
            EXPECT_EQ(Control<wxCheckBox>(d, box)->Get3StateValue(), wxCHK_CHECKED) << box;
        EXPECT_TRUE(Control<wxButton>(d, kExitButton)->IsEnabled());
        EXPECT_NE(Control<wxStaticText>(d, kFirmwareText)->GetLabel(), "N/A");
    };
    int rc = 0;
    const Clock::time_point start = Clock::now();
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage("Update Ok!", "Succeeded!"));
    const Clock::time_point end = Clock::now();
    auto secs = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    std::printf("update of a %u-byte image: %.1f s (poll %.1f, read %.1f, to the boot loader %.1f, "
                "stream %.1f, reboot %.1f, write-back %.1f)\n",
                kFirmwarePackage[imageIndex].size, secs(start, end), secs(start, begun),
                secs(begun, read), secs(read, streaming), secs(streaming, burnt),
                secs(burnt, back), secs(back, end));
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(burnPeak, 100);
    ExpectRunsImage(dev);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

// The password is asked for once in a whole update: the session after the
// reboot is sent the one the device took (the user may have walked away, and a
// cancelled prompt then would leave blank settings). A wrong one gets the same
// prompt again.
TEST_F(UpdateDialogTest, PasswordIsAskedOnceForTheWholeUpdate) {
    DevSim& dev = PlugKvd01({"--password", "s3cret"});
    const nlohmann::json before = Answer(dev, "settings");
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(Run()), ExpectPassword::Enter("wrong"),
                  ExpectPassword::Enter("s3cret"), ExpectMessage("Update Ok!", "Succeeded!"));
    EXPECT_EQ(rc, wxID_OK);
    ExpectRunsImage(dev);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

TEST_F(UpdateDialogTest, CancelledPasswordClosesQuietlyAndLeavesTheDevice) {
    DevSim& dev = PlugKvd01({"--password", "s3cret"});
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(Run()), ExpectPassword::Cancel());
    EXPECT_EQ(rc, wxID_OK);
    const nlohmann::json status = Answer(dev, "status");
    EXPECT_EQ(status.value("mode", ""), "app");
    EXPECT_EQ(status.value("firmware", ""), kOldFirmware);
    EXPECT_EQ(status.value("linesReceived", -1), 0);
}

// After the burn the settings exist only in the dialog: a session that cannot
// be opened then must not end as if all went well.
TEST_F(UpdateDialogTest, CancelledPasswordAfterTheBurnIsAFailure) {
    DevSim& dev = PlugKvd01();
    DialogRun run = Run();
    bool armed = false;
    run.watch = [&](SettingsDialog& d) {
        if (!armed && Control<wxGauge>(d, kBurnGauge)->GetValue() > 0) {
            armed = true;  // the new firmware will ask for a password
            EXPECT_EQ(dev.Control("password s3cret"), "ok");
        }
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectPassword::Cancel(),
                  ExpectMessage::StartingWith("Code (60)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
}

// Messages the device received from the program, as hex texts.
std::vector<std::string> Received(DevSim& dev) {
    std::vector<std::string> list;
    const nlohmann::json all = Answer(dev, "received");
    if (all.is_array())
        for (const auto& m : all) list.push_back(m.get<std::string>());
    return list;
}

bool AnyStartsWith(const std::vector<std::string>& messages, const char* prefix) {
    for (const std::string& m : messages)
        if (m.rfind(prefix, 0) == 0) return true;
    return false;
}

// Firmware of variant 'N' keeps no settings: nothing is read before the burn
// and nothing written after it; the session is still opened both times and
// ended when the dialog goes.
TEST_F(UpdateDialogTest, FirmwareWithoutSettingsOnlyGetsTheImage) {
    const int noSettingsImage = ImageIndex("QF1N.01.017.0000");
    ASSERT_GE(noSettingsImage, 0);
    DevSim& dev = bus.Plug({.pid = 4, .serial = kSerial,
                            .extraArgs = {"--firmware-version", "QF1N.01.010.0000"}});
    ASSERT_TRUE(dev.Running());
    DialogRun run;
    // The list read another name: the device's own answer decides.
    run.device = MakeDevice(4, kSerial, L"QF1A.01.010.0000", noSettingsImage);
    std::vector<std::string> beforeBurn;
    bool burnt = false;
    run.watch = [&](SettingsDialog& d) {
        if (beforeBurn.empty() && Control<wxGauge>(d, kBurnGauge)->GetValue() > 0)
            beforeBurn = Received(dev);
        if (!burnt && Control<wxCheckBox>(d, kBurnBox)->Get3StateValue() == wxCHK_CHECKED) {
            burnt = true;
            EXPECT_EQ(dev.Control("clear-received"), "ok");
        }
    };
    run.after = [](SettingsDialog& d) {
        EXPECT_FALSE(Control<wxWindow>(d, kReadBox)->IsShown());
        EXPECT_FALSE(Control<wxWindow>(d, kWriteBox)->IsShown());
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage("Update Ok!", "Succeeded!"));
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(AnyStartsWith(beforeBurn, "2caa")) << "no session before the burn";
    EXPECT_FALSE(AnyStartsWith(beforeBurn, "03")) << "settings were read";
    const std::vector<std::string> afterBurn = Received(dev);
    EXPECT_TRUE(AnyStartsWith(afterBurn, "2caa")) << "no session after the burn";
    EXPECT_FALSE(AnyStartsWith(afterBurn, "01") || AnyStartsWith(afterBurn, "02"))
        << "settings were written";
    ASSERT_FALSE(afterBurn.empty());
    EXPECT_EQ(afterBurn.back(), "2cdd") << "the session was not ended";
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), "QF1N.01.017.0000");
}

// The device is waited for until it runs the image (under its own serial
// number, which the boot loader could not tell); nothing is read or written.
// With no record of the device, "Update Ok!" says that no settings came along.
TEST_F(UpdateDialogTest, DeviceInItsBootLoaderOnlyGetsTheImage) {
    DevSim& dev = bus.Plug({.pid = 4,
                            .serial = "1.0.0.0.0.0.A",
                            .extraArgs = {"--mode", "boot", "--app-serial", "00004712"}});
    ASSERT_TRUE(dev.Running());
    DialogRun run;
    run.device = MakeDevice(4, L"1.0.0.0.0.0.A", L"", imageIndex);
    run.waitForPoll = false;
    run.inspect = [](SettingsDialog& d) {
        for (const char* name : {kWriteBox, kWriteGauge, kReadBox, kReadGauge,
                                 kVerifyBox, kVerifyGauge})
            EXPECT_FALSE(Control<wxWindow>(d, name)->IsEnabled()) << name;
        for (const char* name : {kBurnBox, kRebootBox})
            EXPECT_TRUE(Control<wxWindow>(d, name)->IsEnabled()) << name;
    };
    run.after = [](SettingsDialog& d) {
        // No poll runs towards a boot loader: the firmware shown is the one
        // the device came back with.
        EXPECT_EQ(Control<wxStaticText>(d, kSerialText)->GetLabel(), "N/A");
        EXPECT_EQ(Control<wxStaticText>(d, kFirmwareText)->GetLabel(), kImage);
        EXPECT_EQ(Control<wxCheckBox>(d, kRebootBox)->Get3StateValue(), wxCHK_CHECKED);
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run),
                  ExpectMessage("Update Ok!\n\nNo settings were carried over: no unfinished "
                                "update of this device is recorded here, so it runs the new "
                                "firmware with blank settings.",
                                "Succeeded!"));
    EXPECT_EQ(rc, wxID_OK);
    const nlohmann::json status = Answer(dev, "status");
    EXPECT_EQ(status.value("firmware", ""), kImage);
}

// Each failure ends with "Code (N)" under "Error!" and ShowModal returns
// wxID_ABORT.
constexpr const char* kInBootLoader = "It waits in its boot loader.";
constexpr const char* kGone = "It is not on the bus: plug it back in.";

struct FailureCase {
    const char* name;
    const char* fault;  // emulator fault
    bool duringBurn;    // armed once the image streams (else before the update)
    int code;
    const char* seen;   // where the failure's sentence says the device is, as seen
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name << ": " << c.fault; }

class UpdateFailureTest : public UpdateDialogTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, EndsWithItsCode) {
    const FailureCase& c = GetParam();
    DevSim& dev = PlugKvd01();
    if (!c.duringBurn) {
        ASSERT_EQ(dev.Control(c.fault), "ok");
    }
    DialogRun run = Run();
    if (c.code == kFailNoReboot) run.timing.rebootTicks = 150;
    bool armed = !c.duringBurn;
    run.watch = [&](SettingsDialog& d) {
        if (!armed && Control<wxGauge>(d, kBurnGauge)->GetValue() > 0) {
            armed = true;
            EXPECT_EQ(dev.Control(c.fault), "ok");
        }
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run),
                  ExpectMessage::StartingWith(wxString::Format("Code (%d)\n", c.code), "Error!")
                      .Saying(c.seen));
    EXPECT_EQ(rc, wxID_ABORT);
}

INSTANTIATE_TEST_SUITE_P(
    Burn, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"LineRejected", "fault reject-line 5", false, 1, kInBootLoader},
        FailureCase{"LineNeverAnswered", "fault silent-line 5", false, 2, kInBootLoader},
        FailureCase{"NoMarker", "fault no-marker", false, 20, kInBootLoader},
        // Every line went out, the terminating record was never accepted.
        FailureCase{"EndNeverAccepted", "fault next-line-at-end", false, 21, kInBootLoader},
        // The boot loader appears, but the new firmware never does.
        FailureCase{"DeviceNeverComesBack", "fault no-reenumerate", true, 50, kGone},
        // The cable pulled in the middle of the stream: not "in its boot loader".
        FailureCase{"CablePulledMidTransfer", "fault unplug-at-line 40", false, 2, kGone},
        // The boot loader gives the image up: the firmware it had runs again.
        FailureCase{"RevertedMidTransfer", "fault revert-at-line 40", false, 2,
                    "It still runs its old firmware"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(UpdateDialogTest, LinkLostWhileReadingIsCode70) {
    DevSim& dev = PlugKvd01();
    DialogRun run = Run();
    bool pulled = false;
    run.watch = [&](SettingsDialog& d) {
        if (!pulled && Control<wxGauge>(d, kReadGauge)->GetValue() >= 20) {
            pulled = true;
            EXPECT_EQ(dev.Control("unplug"), "ok");
        }
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage::StartingWith("Code (70)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
    EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), 0) << "nothing was burnt";
}

// A setting the device does not take, while it acknowledges everything else,
// is reported once at the end with its id, after the verify: never
// "Update Ok!", and no box per write.
TEST_F(UpdateDialogTest, RefusedWriteIsReportedOnceAndEndsAsFailure) {
    DevSim& dev = PlugKvd01();
    ASSERT_EQ(dev.Control("fault refuse-write 12"), "ok");
    DialogRun run = Run();
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage::StartingWith("Code (71)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
}

// Without the link every further write would fail one by one: the lost link
// is reported once instead.
TEST_F(UpdateDialogTest, LinkLostWhileWritingIsCode70) {
    DevSim& dev = PlugKvd01();
    DialogRun run = Run();
    run.timing.writeDropTicks = 50;  // the device stays away
    bool pulled = false;
    run.watch = [&](SettingsDialog& d) {
        if (!pulled && Control<wxGauge>(d, kWriteGauge)->GetValue() > 5) {
            pulled = true;
            EXPECT_EQ(dev.Control("unplug"), "ok");
        }
    };
    int rc = 0;
    // One box: no write is reported on its own.
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage::StartingWith("Code (70)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
}

// Any result the burn reports other than success is shown with its number,
// the end-of-text code included.
TEST_F(UpdateDialogTest, OtherBurnResultIsShownWithItsNumber) {
    PlugKvd01();
    DialogRun run = Run();
    bool posted = false;
    run.watch = [&](SettingsDialog& d) {
        if (!posted && Control<wxGauge>(d, kBurnGauge)->GetValue() > 0) {
            posted = true;
            // As the transfer thread would post it.
            QueueLinkEvent(&d.Engine().EventSink(), EVT_LINK_RESULT, -1, 21);
        }
    };
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage::StartingWith("Code (21)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
}

}  // namespace
