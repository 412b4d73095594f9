// A device that acknowledges at once but answers late is no failure: the
// waits whose answers decide the update's end (the version text after the
// burn, the session after the burn, the verify) ask again with growing pauses
// up to the device's long bound, and a late but correct answer is success.
// The tests give each wait a short first pause; the answers come later than
// the whole of the old fixed waits.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;

struct SlowAnswers {
    const char* name;
    UpdateStage from;     // armed when this stage starts
    const char* command;  // emulator command
};

void PrintTo(const SlowAnswers& c, std::ostream* out) { *out << c.name; }

const SlowAnswers kSlowAnswers[] = {
    {"VersionTextAfterTheBurn", UpdateStage::Reboot, "late-answers 700 13"},
    {"SessionAfterTheBurn", UpdateStage::Reboot, "late-answers 1500 0x2C"},
    {"VerifyReads", UpdateStage::Write, "late-answers 900 3"},
};

class SlowDeviceTest : public DataFolderTest, public ::testing::WithParamInterface<SlowAnswers> {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        // Short first pauses; the late answers come after what used to be
        // the whole wait (100 ticks for the session, these for the others).
        timing.firmwareCheckTicks = 20;
        timing.readAnswerTicks = 30;
        // The bounds in all are the device protocol's: a late answer within
        // them is success.
        const UpdateTiming protocol;
        timing.accessTicks = protocol.accessTicks;
        timing.verifyAnswerTicks = protocol.verifyAnswerTicks;
        timing.firmwareCheckLongTicks = protocol.firmwareCheckLongTicks;
    }
};

TEST_P(SlowDeviceTest, LateAnswersEndInSuccess) {
    const SlowAnswers& c = GetParam();
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    StageRecorder recorder;
    bool armed = false;
    recorder.stageStarted = [&](UpdateStage stage) {
        if (stage != c.from || armed) return;
        armed = true;
        EXPECT_EQ(dev.Control(c.command), "ok");
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_TRUE(armed);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << recorder.advice;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

INSTANTIATE_TEST_SUITE_P(Slow, SlowDeviceTest, ::testing::ValuesIn(kSlowAnswers),
                         [](const ::testing::TestParamInfo<SlowAnswers>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
