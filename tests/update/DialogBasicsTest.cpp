// The update dialog without a burn: its initial look, how it may be closed,
// and a device that never answers.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "sim/support/SimBus.h"
#include "tests/update/DialogTestSupport.h"
#include "tests/update/ShortTimings.h"
#include "ui/SettingsDialog.h"
#include "ui/ControlNames.h"

using namespace update_window;

namespace {

class DialogBasicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuiAvailable()) GTEST_SKIP() << "no X display for the GUI tests";
    }
    SimBus bus;  // empty unless a test plugs a device
};

TEST_F(DialogBasicsTest, StartsWithTitleAndEmptyTexts) {
    DialogRun run;
    run.device = MakeDevice(4, L"00000042", L"QF1A.01.040.0000", ImageIndex("QF1A.01.047.0000"));
    run.pressBegin = false;
    run.inspect = [](SettingsDialog& d) {
        EXPECT_EQ(d.GetTitle(), "QUORVANTA: QF1A.01.040.0000  -->  QF1A.01.047.0000");
        for (const char* name :
             {kFirmwareText, kSerialText, kImeiText, kGsmText, kGpsText, kRadioText})
            EXPECT_EQ(Control<wxStaticText>(d, name)->GetLabel(), "N/A") << name;
        const std::pair<const char*, const char*> boxes[] = {
            {kReadBox, "Read settings"},
            {kBurnBox, "Burning flash"},
            {kRebootBox, "Wait for device boot up."},
            {kWriteBox, "Writing settings"},
            {kVerifyBox, "Verify settings"},
        };
        // The stages stand in the order they run, each below the one before,
        // and the buttons below them all.
        int above = -1;
        for (const auto& [name, label] : boxes) {
            auto* box = Control<wxCheckBox>(d, name);
            ASSERT_NE(box, nullptr) << name;
            EXPECT_EQ(box->GetLabel(), label);
            EXPECT_EQ(box->Get3StateValue(), wxCHK_UNCHECKED);
            EXPECT_TRUE(box->IsShown()) << name;
            EXPECT_GT(box->GetScreenPosition().y, above) << name << " is not below the last";
            above = box->GetScreenPosition().y;
        }
        for (const char* name : {kBeginButton, kExitButton})
            EXPECT_GT(Control<wxButton>(d, name)->GetScreenPosition().y, above)
                << name << " is not below the stages";
        for (const char* name : {kBurnGauge, kReadGauge, kWriteGauge})
            EXPECT_EQ(Control<wxGauge>(d, name)->GetRange(), 100) << name;
        EXPECT_EQ(Control<wxButton>(d, kBeginButton)->GetLabel(), "Begin Update");
        EXPECT_EQ(Control<wxButton>(d, kExitButton)->GetLabel(), "Exit");
        EXPECT_TRUE(Control<wxStaticText>(d, kStatusLine)->GetLabel().empty());
    };
    run.watch = [](SettingsDialog& d) { d.Close(); };  // idle: the title-bar box ends it
    EXPECT_EQ(RunDialog(run), wxID_OK);
}

TEST_F(DialogBasicsTest, ExitButtonAborts) {
    DialogRun run;
    run.device = MakeDevice(4, L"00000042", L"QF1A.01.040.0000", 0);
    run.pressBegin = false;
    run.watch = [](SettingsDialog& d) {
        wxCommandEvent click(wxEVT_BUTTON, SettingsDialog::ID_BUTTON3);
        click.SetEventObject(Control<wxButton>(d, kExitButton));
        d.GetEventHandler()->ProcessEvent(click);
    };
    EXPECT_EQ(RunDialog(run), wxID_ABORT);
}

// The firmware name the device list read decides, until the poll reads it
// from the device itself.
TEST_F(DialogBasicsTest, FirmwareWithoutSettingsHidesReadAndWriteRows) {
    DialogRun run;
    run.device = MakeDevice(4, L"00000042", L"QF1N.01.010.0000", ImageIndex("QF1N.01.017.0000"));
    run.pressBegin = false;
    run.inspect = [](SettingsDialog& d) {
        for (const char* name : {kReadBox, kReadGauge, kWriteBox, kWriteGauge})
            EXPECT_FALSE(Control<wxWindow>(d, name)->IsShown()) << name;
        EXPECT_TRUE(Control<wxWindow>(d, kBurnBox)->IsShown());
    };
    run.watch = [](SettingsDialog& d) { d.Close(); };
    EXPECT_EQ(RunDialog(run), wxID_OK);
}

// A device that never answers: the poll leaves the texts alone, the dialog
// cannot be closed while it waits for the session, and the unanswered session
// ends the dialog quietly.
TEST_F(DialogBasicsTest, SilentDeviceEndsQuietly) {
    DevSim& dev = bus.Plug({.pid = 4, .serial = "00000042", .extraArgs = {"--silent"}});
    ASSERT_TRUE(dev.Running());
    DialogRun run;
    run.timing.accessTicks = 30;
    run.timing.accessResendTicks = 20;
    run.device = MakeDevice(4, L"00000042", L"QF1A.01.040.0000", ImageIndex("QF1A.01.047.0000"));
    run.waitForPoll = false;
    bool triedClose = false;
    bool stayedOpen = false;
    run.watch = [&](SettingsDialog& d) {
        if (Control<wxButton>(d, kBeginButton)->IsEnabled()) return;
        if (!triedClose) {
            triedClose = true;
            d.Close();
            stayedOpen = d.IsShown();
        }
    };
    run.after = [](SettingsDialog& d) {
        EXPECT_EQ(Control<wxStaticText>(d, kFirmwareText)->GetLabel(), "N/A");
        EXPECT_EQ(Control<wxStaticText>(d, kImeiText)->GetLabel(), "N/A");
    };
    DialogTestHook noDialogs(__FILE__, __LINE__, __func__);  // no message box at all
    EXPECT_EQ(RunDialog(run), wxID_OK);
    EXPECT_TRUE(triedClose);
    EXPECT_TRUE(stayedOpen) << "the dialog closed in the middle of the update";
}

// A product without a driver cannot be updated: the dialog says so and aborts.
TEST_F(DialogBasicsTest, ProductWithoutDriverFailsCleanly) {
    DialogRun run;
    run.device = MakeDevice(5, L"00000042", L"QF1A.01.040.0000", ImageIndex("QF1A.01.047.0000"));
    run.waitForPoll = false;
    int rc = 0;
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage::StartingWith("Code (254)\n", "Error!"));
    EXPECT_EQ(rc, wxID_ABORT);
}

}  // namespace
