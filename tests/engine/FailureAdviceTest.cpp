// The sentence a failure ends with: where the device stands, per code and per
// stage (before the device left its firmware, or after), and, once its
// settings are only in a backup, "Its settings are saved in FILE. To finish
// the update: ACTION." with the action of the front end that ran it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/engine/EngineTestSupport.h"
#include "engine/FailureCodes.h"

namespace {

using engine_test::Answer;
using engine_test::DataFolderTest;
using engine_test::kImage;
using engine_test::Recorder;

TEST(FailureAdvice, SaysWhereTheDeviceStands) {
    struct Case {
        int code;
        bool burnStarted;
        unsigned notWritten;
        const char* says;
        const char* never;  // "": nothing to rule out
    };
    const Case cases[] = {
        {kFailLinkLost, false, 0, "It still runs its old firmware", ""},
        {kFailLinkLost, true, 0, "while its settings were written back", "nothing was changed"},
        {kFailFirmwareUnknown, false, 0, "Nothing was changed on it", ""},
        {kFailFirmwareUnknown, true, 0, "its settings were not written back", "Nothing was"},
        {kFailStopped, false, 0, "before the device left its firmware", ""},
        {kFailStopped, true, 0, "after the device had left its firmware", "nothing was"},
        // A transfer result without a sentence of its own.
        {kBurnNoBootLoader, false, 0, "Nothing was changed on the device.", ""},
        {kBurnNoBootLoader, true, 0, "The device waits in its boot loader", "Nothing was"},
        {kFailSettingsNotRead, false, 0, "It still runs its old firmware", ""},
        {kFailBackupNotWritten, false, 0, "nothing was changed on it", ""},
        {kFailSettingsNotWritten, true, 3, "3 settings could not be written back", ""},
        {kUpdatedNotCarried, true, 2, "Updated; 2 settings could not be carried over", ""},
        {kFailNoSessionAfterBurn, true, 0, "its settings were not written back", ""},
        {kFailOtherBootLoader, false, 0, "This device was not changed", ""},
    };
    for (const Case& c : cases) {
        const wxString advice = FailureAdvice(c.code, c.burnStarted, c.notWritten);
        SCOPED_TRACE(wxString::Format("code %d, %s the burn", c.code,
                                      c.burnStarted ? "after" : "before"));
        EXPECT_TRUE(advice.Contains(c.says)) << advice;
        if (*c.never != '\0') {
            EXPECT_FALSE(advice.Contains(c.never)) << advice;
        }
    }
}

// A restore never touches the firmware: what matters is whether the device
// got any of the backup's settings yet.
TEST(FailureAdvice, RestoreSaysWhetherAnythingWasWritten) {
    const int codes[] = {kFailLinkLost, kFailStopped, kFailSettingsDiffer, kBurnNoBootLoader};
    for (int code : codes) {
        SCOPED_TRACE(code);
        const wxString before = RestoreFailureAdvice(code, false);
        EXPECT_TRUE(before.Contains("before anything was written") ||
                    before.Contains("Nothing was written"))
            << before;
        EXPECT_FALSE(before.Contains("some of its own")) << before;
    }
    const int written[] = {kFailLinkLost, kFailStopped, kFailSettingsNotWritten, kBurnNoBootLoader};
    for (int code : written) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(RestoreFailureAdvice(code, true, 4).Contains("some of its own"));
    }
    EXPECT_TRUE(RestoreFailureAdvice(kFailSettingsNotWritten, true, 4).StartsWith("4 settings"));
}

// A front end: its way to finish an update, or (empty) the observer's default,
// which is the device list window's.
struct FrontEnd : Recorder {
    wxString action;
    UnfinishedUpdate asked{};
    unsigned askedTimes = 0;
    wxString HowToFinish(const UnfinishedUpdate& update) override {
        asked = update;
        ++askedTimes;
        return action.empty() ? UpdateObserver::HowToFinish(update) : action;
    }
};

class FailureAdviceTest : public DataFolderTest {};

// The failure sentence of a whole update that failed, per stage and front end.
TEST_F(FailureAdviceTest, FinishSentenceNamesTheBackupAndTheFrontEndsAction) {
    struct Case {
        const char* what;
        const char* armed;    // fault armed before the update ("": none)
        UpdateStage stage;    // ... or command sent at this stage's percent
        int atPercent;
        const char* command;
        const char* action;   // the front end's; "": the window's
        int code;
        const char* finish;   // the action the sentence ends with; "": no sentence
    };
    const Case cases[] = {
        {"settings never sent: before the burn, nothing to finish", "mute-reads on",
         UpdateStage::Read, 0, "", "", kFailSettingsNotRead, ""},
        {"burn failed, the window", "fault reject-line 5", UpdateStage::Burn, 0, "", "",
         kBurnNoBootLoader, "select it in the list and choose Finish update"},
        {"link lost in the write-back, a front end of its own", "", UpdateStage::Write, 20,
         "unplug", "run the recovery", kFailLinkLost, "run the recovery"},
    };
    timing.readAnswerTicks = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "0000" + std::to_string(8800 + (&c - cases));
        DevSim& dev = PlugRunning(serial.c_str());
        if (*c.armed != '\0') {
            ASSERT_EQ(dev.Control(c.armed), "ok");
        }
        FrontEnd front;
        front.action = wxString::FromUTF8(c.action);
        bool sent = *c.command == '\0';
        front.percent = [&](UpdateStage stage, int percent) {
            if (sent || stage != c.stage || percent < c.atPercent) return;
            sent = true;
            EXPECT_EQ(dev.Control(c.command), "ok");
        };
        const UpdateOutcome outcome = Update(Listed(wxString(serial).ToStdWstring()), front);
        ASSERT_TRUE(sent);
        ASSERT_EQ(outcome.end, UpdateOutcome::End::Failed);
        EXPECT_EQ(outcome.code, c.code) << front.advice;
        if (*c.finish == '\0') {
            EXPECT_EQ(front.askedTimes, 0u);
            EXPECT_FALSE(front.advice.Contains("To finish")) << front.advice;
        } else {
            const std::vector<wxString> backups = Backups(serial);
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_TRUE(front.advice.EndsWith(" Its settings are saved in " + backups[0] +
                                              ". To finish the update: " + c.finish + "."))
                << front.advice;
            EXPECT_EQ(front.asked.serial, wxString(serial));
            EXPECT_TRUE(front.asked.journaled);
            EXPECT_TRUE(front.asked.image.StartsWith(kImage)) << front.asked.image;
        }
        dev.Stop();
    }
}

}  // namespace
