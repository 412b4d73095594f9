// Every (id, element) of a model's settings, honestly: an element the read
// misses stops the update before the burn, a value the model cannot hold is
// no success, a write the device did not acknowledge during a silence is sent
// again, and a value the catalogue does not keep is never verified.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/engine/EngineTestSupport.h"
#include "engine/FailureCodes.h"

namespace {

using engine_test::Answer;
using engine_test::ExpectSameSettings;
using engine_test::NameOf;
using engine_test::Recorder;

class ElementsTest : public engine_test::DataFolderTest {
protected:
    // A device whose settings carry a name, for the name's write-back.
    DevSim& PlugNamed(const char* serial, uint16_t pid, const char* firmware) {
        DevSim& dev = PlugRunning(serial, pid, firmware);
        nlohmann::json named = Answer(dev, "settings");
        named["3"] = "4b69746368656e000000000000000000";  // "Kitchen"
        EXPECT_EQ(dev.Control("settings-load " + named.dump()), "ok");
        return dev;
    }
    int LastHistoryCode() {
        const std::vector<HistoryRecord> history = ReadHistory(timing.dataFolder);
        return history.empty() ? -1 : history.back().code;
    }
};

// An element that never arrives whole - dropped, cut short, or sent with a
// count byte the array does not take - is asked for once more, then the
// update stops before the burn and names it.
TEST_F(ElementsTest, ElementMissingFromTheReadStopsBeforeTheBurn) {
    struct Case {
        const char* what;
        uint16_t pid;
        const char* firmware;
        const char* fault;
        const char* named;
    };
    const Case cases[] = {
        {"last element dropped", 4, "QF1A.01.040.0000", "drop 24 9", "24/9"},
        {"element cut short", 4, "QF1A.01.040.0000", "short 59 3", "59/3"},
        {"181 with a count one short", 11, "QF5P.01.060.0000", "count 181 5", "181/5"},
        {"181 with a count beyond the array", 11, "QF5P.01.060.0000", "count 181 7", "181/0"},
        {"187 with a count the model does not take", 11, "QF5P.01.060.0000", "count 187 5",
         "187/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "0000" + std::to_string(4400 + (&c - cases));
        DevSim& dev = PlugRunning(serial.c_str(), c.pid, c.firmware);
        ASSERT_EQ(dev.Control(std::string("answer-fault ") + c.fault), "ok");
        const nlohmann::json before = Answer(dev, "settings");
        Recorder recorder;
        const UpdateOutcome outcome = Update(Listed(wxString(serial).ToStdWstring()), recorder);
        EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
        EXPECT_EQ(outcome.code, kFailSettingsNotRead);
        EXPECT_TRUE(recorder.advice.Contains(c.named)) << recorder.advice;
        EXPECT_EQ(LinesReceived(dev), 0);
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), c.firmware);
        ExpectSameSettings(before, Answer(dev, "settings"));
        dev.Stop();
    }
}

// A 159 answer a kvd05_94 cannot hold (a value above 11) is not written back
// and the update does not end as a success: its own code, the list, the
// history not ok. An invalid copy arriving after the valid answer changes
// nothing.
TEST_F(ElementsTest, ValueNotCarriedIsNoSuccessButALateInvalidCopyIsIgnored) {
    DevSim& dev = PlugNamed("00005501", 11, "QF5P.01.060.0000");
    ASSERT_EQ(dev.Control("answer-fault replace 159 9f0102030c"), "ok");
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00005501"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kUpdatedNotCarried);
    EXPECT_TRUE(recorder.advice.Contains("Updated; 1 settings could not be carried over: 159"))
        << recorder.advice;
    EXPECT_EQ(LastHistoryCode(), kUpdatedNotCarried);
    EXPECT_EQ(NameOf(Answer(dev, "settings")["3"]), "4b69746368656e");

    DevSim& other = PlugNamed("00005502", 11, "QF5P.01.060.0000");
    const nlohmann::json before = Answer(other, "settings");
    Recorder late;
    bool sent = false;
    late.progress = [&](UpdateStage stage, int value) {
        // 159 is asked for at about two thirds of the read.
        if (stage == UpdateStage::Read && value >= 85 && !sent) {
            sent = true;
            EXPECT_EQ(other.Control("send 9f0102030c"), "ok");
        }
    };
    const UpdateOutcome kept = Update(Listed(L"00005502"), late);
    ASSERT_TRUE(sent);
    ASSERT_EQ(kept.end, UpdateOutcome::End::Succeeded) << kept.code << " " << late.advice;
    EXPECT_TRUE(late.notices.empty());
    ExpectSameSettings(before, Answer(other, "settings"));
}

// Acknowledgements silent for a moment while the settings are written back:
// the writes reached the device, are sent again and verified.
TEST_F(ElementsTest, WritesUnacknowledgedDuringASilenceAreSentAgain) {
    DevSim& dev = PlugNamed("00006601", 4, "QF1A.01.040.0000");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    bool silenced = false;
    recorder.progress = [&](UpdateStage stage, int value) {
        if (stage == UpdateStage::Write && value > 5 && !silenced) {
            silenced = true;
            EXPECT_EQ(dev.Control("ack-silence 1500"), "ok");
        }
    };
    const UpdateOutcome outcome = Update(Listed(L"00006601"), recorder);
    ASSERT_TRUE(silenced);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << recorder.advice;
    ExpectSameSettings(before, Answer(dev, "settings"));
}

// A device that acknowledges everything but the writes of one setting: they
// are reported together, once, at the end, after the verify has written the
// name back.
TEST_F(ElementsTest, RefusedWritesAreReportedOnceAfterTheName) {
    DevSim& dev = PlugNamed("00006602", 4, "QF1A.01.040.0000");
    ASSERT_EQ(dev.Control("fault refuse-write 12"), "ok");
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00006602"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailSettingsNotWritten);
    EXPECT_TRUE(recorder.advice.Contains("Settings refused (id/element): 12.")) << recorder.advice;
    EXPECT_EQ(NameOf(Answer(dev, "settings")["3"]), "4b69746368656e");
}

// A kvd04_92 answers 159 with a fifth value that is no setting and may differ
// at every read: it is written as 0x00 and never verified, so the update
// keeps every setting and the name.
TEST_F(ElementsTest, FifthValueOf159OfTheKvd04_92IsNotVerified) {
    DevSim& dev = PlugNamed("00000009", 9, "QF4P.01.070.0000");
    ASSERT_EQ(dev.Control("answer-fault vary-last 159"), "ok");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00000009"), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << recorder.advice;
    ExpectSameSettings(before, Answer(dev, "settings"));
}

}  // namespace
