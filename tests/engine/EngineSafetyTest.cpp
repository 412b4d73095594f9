// An update never writes a device other than the chosen one, never burns
// without every setting, and never calls a failure a success.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/utils.h>

#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"
#include "sim/support/SimBus.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/update/ShortTimings.h"
#include "update/BurnerThread.h"
#include "engine/UpdateRun.h"

namespace {

using engine_test::Answer;
using engine_test::ExpectSameSettings;
using engine_test::kImage;
using engine_test::kOldFirmware;
using engine_test::Recorder;

class EngineSafetyTest : public engine_test::EngineTest {
protected:
    EngineSafetyTest() { seed = "5"; }
};

// A running device beside a boot loader of the same model: the boot link
// could open the other device, so the update does not start.
TEST_F(EngineSafetyTest, BootLoaderOfTheSameModelOnTheBusStopsBeforeTheBurn) {
    DevSim& chosen = PlugRunning("00001111");
    DevSim& waiting = PlugBootLoader();
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailOtherBootLoader);
    EXPECT_TRUE(recorder.advice.Contains("boot loader")) << recorder.advice;
    // The chosen device still runs its firmware; the other got no line.
    ExpectOldFirmware(chosen);
    EXPECT_EQ(LinesReceived(waiting), 0);
}

// Two boot loaders of one model cannot be told apart: neither is written.
TEST_F(EngineSafetyTest, OneOfTwoBootLoadersOfAModelIsNeverWritten) {
    DevSim& first = PlugBootLoader();
    DevSim& second = PlugBootLoader();
    DeviceInfo d = Listed(L"1.0.0.0.0.0.A");
    ApplyChosenImage(d, 0);
    Recorder recorder;
    const UpdateOutcome outcome = Update(d, recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailOtherBootLoader);
    EXPECT_EQ(LinesReceived(first), 0);
    EXPECT_EQ(LinesReceived(second), 0);
}

// Two running devices of one model: only the chosen one is written.
TEST_F(EngineSafetyTest, SecondRunningDeviceOfTheModelIsLeftAlone) {
    DevSim& chosen = PlugRunning("00001111");
    DevSim& other = PlugRunning("00002222");
    const nlohmann::json before = Answer(chosen, "settings");
    const nlohmann::json otherBefore = Answer(other, "settings");
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << "code " << outcome.code;
    EXPECT_EQ(Answer(chosen, "status").value("firmware", ""), kImage);
    ExpectSameSettings(before, Answer(chosen, "settings"));
    const nlohmann::json otherStatus = Answer(other, "status");
    EXPECT_EQ(otherStatus.value("firmware", ""), kOldFirmware);
    EXPECT_EQ(otherStatus.value("linesReceived", -1), 0);
    EXPECT_EQ(Answer(other, "settings"), otherBefore);
}

// Settings that never arrive stop the update before the burn: the device
// keeps its firmware and its settings.
TEST_F(EngineSafetyTest, ReadStageWithoutAnswersStopsBeforeTheBurn) {
    DevSim& dev = PlugRunning("00001111");
    ASSERT_EQ(dev.Control("mute-reads on"), "ok");
    const nlohmann::json before = Answer(dev, "settings");
    timing.readAnswerTicks = 30;
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailSettingsNotRead);
    ExpectOldFirmware(dev);
    EXPECT_EQ(Answer(dev, "settings"), before);
}

// Late acknowledgements at the end of the read leave request copies in the
// link: none may reach the new firmware, and the settings arrive unchanged.
TEST_F(EngineSafetyTest, LateAcknowledgementsInTheReadKeepTheSettings) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    // The slowed answers last into the burn, until its first progress is
    // handled: the marker and the first lines come 350 ms late, so the line
    // wait is the protocol's own, not the short one with only 50 ms to spare.
    timing.driver.burnerTiming->lineWaitMs = BurnerThread::Timing().lineWaitMs;
    Recorder recorder;
    bool slowed = false;
    recorder.progress = [&](UpdateStage stage, int value) {
        if (stage == UpdateStage::Read && value >= 85 && !slowed) {
            slowed = true;
            EXPECT_EQ(dev.Control("delay 350"), "ok");  // past the 300 ms wait for an ack
        }
        if (stage == UpdateStage::Burn && slowed) {
            slowed = false;
            EXPECT_EQ(dev.Control("delay 0"), "ok");
        }
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << "code " << outcome.code;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

// A device that goes away for a moment while its settings are written back
// is waited for, and the write-back finishes.
TEST_F(EngineSafetyTest, ShortDropWhileWritingIsWaitedOut) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    bool pulled = false;
    recorder.progress = [&](UpdateStage stage, int value) {
        if (stage == UpdateStage::Write && value > 20 && !pulled) {
            pulled = true;
            EXPECT_EQ(dev.Control("unplug"), "ok");
            wxMilliSleep(300);
            EXPECT_EQ(dev.Control("plug"), "ok");
        }
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_TRUE(pulled);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << "code " << outcome.code;
    ExpectSameSettings(before, Answer(dev, "settings"));
}

// A device that comes back after the burn with a firmware other than the one
// sent gets no settings and no success.
TEST_F(EngineSafetyTest, OtherFirmwareAfterTheBurnIsAFailure) {
    DevSim& dev = PlugRunning("00001111");
    Recorder recorder;
    recorder.stageDone = [&](UpdateStage stage) {
        if (stage == UpdateStage::Reboot) {
            EXPECT_EQ(dev.Control("version QF1A.01.041.0000"), "ok");
        }
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailWrongFirmware);
    EXPECT_EQ(std::count(recorder.done.begin(), recorder.done.end(), UpdateStage::Write), 0);
}

// A version answer lost once is asked for again. A device whose answers stay
// lost is listed without firmware and without image, and an update of it
// (even with an image named) stops before anything is read or burnt.
TEST_F(EngineSafetyTest, DeviceWithUnknownFirmwareIsNeverUpdated) {
    DevSim& dev = PlugRunning("00001111");
    ASSERT_EQ(dev.Control("lose-answers 1 13"), "ok");
    const DeviceInfo askedAgain = Listed(L"00001111");
    EXPECT_TRUE(FieldText(askedAgain.versionText).StartsWith(kOldFirmware))
        << FieldText(askedAgain.versionText);
    EXPECT_EQ(askedAgain.updateBlocked, 0);

    ASSERT_EQ(dev.Control("lose-answers 2 13"), "ok");
    DeviceInfo unknown = Listed(L"00001111");
    EXPECT_TRUE(FieldText(unknown.versionText).empty());
    EXPECT_EQ(unknown.updateBlocked, 1);
    EXPECT_EQ(unknown.imageIndex, -1);
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    ASSERT_TRUE(ApplyChosenImage(unknown, 0));
    Recorder recorder;
    const UpdateOutcome outcome = Update(unknown, recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailFirmwareUnknown) << recorder.advice;
    for (const nlohmann::json& m : Answer(dev, "received")) {
        const std::string hex = m.get<std::string>();
        EXPECT_NE(hex.substr(0, 2), "03") << "a setting was read: " << hex;
        EXPECT_NE(hex.substr(0, 2), "fc") << "the boot loader was asked for: " << hex;
    }
    ExpectOldFirmware(dev);
}

}  // namespace
