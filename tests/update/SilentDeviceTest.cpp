// A device that stops acknowledging in the middle of an update: the window
// keeps handling its events while the engine waits out each unacknowledged
// send, and the update ends with its failure, shown once.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/gauge.h>

#include "sim/support/SimBus.h"
#include "tests/update/DialogTestSupport.h"
#include "tests/update/ShortTimings.h"
#include "ui/SettingsDialog.h"
#include "ui/ControlNames.h"

using namespace update_window;

// Named: the test sources are compiled in batches (unity build).
namespace silent_device_test {

using Clock = std::chrono::steady_clock;

const wchar_t* const kSerial = L"00004711";
// Each unacknowledged send holds the engine for three waits of this: longer
// than the longest pause the window may make.
constexpr int kAckWaitMs = 500;
constexpr long long kLongestGapMs = 1000;

// The one message box of the end: its text is kept, and seen runs.
class ExpectFailureBox : public wxExpectModalBase<wxMessageDialog, ExpectFailureBox> {
public:
    ExpectFailureBox(wxString* text, std::function<void()> seen)
        : text(text), seen(std::move(seen)) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(dialog->GetCaption(), "Error!");
        *text = dialog->GetMessage();
        seen();
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return "the failure's message box"; }

private:
    wxString* text;
    std::function<void()> seen;
};

struct SilenceCase {
    const char* name;
    const char* gauge;       // the stage's gauge
    int fromEnd;             // silent once the gauge is this close to its end
    int unplugAfterMs;       // then unplugged this much later (0: it stays)
    int code;
    const char* advice;      // part of the failure's sentence
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SilentDeviceTest : public ::testing::TestWithParam<SilenceCase> {
protected:
    void SetUp() override {
        if (!GuiAvailable()) GTEST_SKIP() << "no X display for the GUI tests";
    }
    SimBus bus;
};

TEST_P(SilentDeviceTest, WindowKeepsRunningAndTheFailureIsShownOnce) {
    const SilenceCase& c = GetParam();
    DevSim& dev = bus.Plug(
        {.pid = 4, .serial = kSerial, .extraArgs = {"--firmware-version", "QF1A.01.040.0000"}});
    ASSERT_TRUE(dev.Running());
    ASSERT_EQ(dev.Control("seed 7"), "ok");

    DialogRun run;
    run.device = MakeDevice(4, kSerial, L"QF1A.01.040.0000", ImageIndex("QF1A.01.047.0000"));
    run.timing.driver.linkTiming->ackWaitMs = kAckWaitMs;
    // Steps at a pace the watch below keeps up with; a write-back that gives
    // up after its first round of unacknowledged retries.
    run.timing.stepMs = 30;
    run.timing.writeSilenceRetries = 0;

    bool silent = false;
    bool unplugged = false;
    bool ended = false;
    Clock::time_point silentAt, lastWatch, endedAt;
    Clock::duration longestGap{};
    int watchesWhileSilent = 0;
    run.watch = [&](SettingsDialog& d) {
        const Clock::time_point now = Clock::now();
        if (silent && !ended) {
            longestGap = std::max(longestGap, now - lastWatch);
            ++watchesWhileSilent;
        }
        lastWatch = now;
        auto* gauge = Control<wxGauge>(d, c.gauge);
        const int value = gauge->GetValue();
        if (!silent && value > 0 && value >= gauge->GetRange() - c.fromEnd) {
            silent = true;
            silentAt = now;
            EXPECT_EQ(dev.Control("silent on"), "ok");
        }
        if (silent && !unplugged && c.unplugAfterMs > 0 &&
            now - silentAt >= std::chrono::milliseconds(c.unplugAfterMs)) {
            unplugged = true;
            EXPECT_EQ(dev.Control("unplug"), "ok");
        }
    };
    wxString shown;
    int rc = 0;
    // Any other box (one per unacknowledged write, say) fails the test.
    wxTEST_DIALOG(rc = RunDialog(run), ExpectFailureBox(&shown, [&] {
                      ended = true;
                      endedAt = Clock::now();
                  }));
    EXPECT_EQ(rc, wxID_ABORT);
    ASSERT_TRUE(silent) << "the device never went silent";
    ASSERT_TRUE(ended);
    EXPECT_TRUE(shown.StartsWith(wxString::Format("Code (%d)\n", c.code))) << shown;
    EXPECT_NE(shown.Find(c.advice), wxNOT_FOUND) << shown;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // The engine did wait for the device (several sends of three waits each) ...
    EXPECT_GE(ms(endedAt - silentAt), 2 * 3 * kAckWaitMs);
    // ... and the window went on meanwhile.
    EXPECT_LT(ms(longestGap), kLongestGapMs) << "the window stood still";
    EXPECT_GT(watchesWhileSilent, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Update, SilentDeviceTest,
    ::testing::Values(
        // A device that hangs while its settings are read (each of the ~140
        // requests would take its three waits), then is unplugged: nothing burnt.
        SilenceCase{"WhileReadingThenUnplugged", kReadGauge, 80, 3000, 70,
                    "It still runs its old firmware; nothing was changed on it."},
        // Silent near the end of the write-back, for good: the backup and the
        // way to finish are named.
        SilenceCase{"WhileWritingBack", kWriteGauge, 2, 0, 70,
                    "To finish the update: select it in the list and choose Finish update."}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

}  // namespace silent_device_test
