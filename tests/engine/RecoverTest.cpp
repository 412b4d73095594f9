// Recover finishes an update from wherever its failure left the device, and
// says "Update Ok!" only with the record's image running and every setting of
// the record's backup verified on the device. Each case: an update that fails
// one way, what its sentence says the device is doing (as seen on the bus),
// then the engine's recover run on the device found for the record.
#include <algorithm>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/DeviceLook.h"
#include "engine/UpdateJournal.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;

constexpr const char* kSerial = "00001111";

struct RecoverCase {
    const char* name;
    std::vector<std::string> faults;  // armed before the update
    int updateCode;                   // how the update fails
    const char* seen;                 // what its sentence says
    bool replug;                      // the cable is plugged back before recover
    std::vector<std::string> recoverFaults;  // armed again before recover
    int recoverCode;                  // 0: "Update Ok!"
    const char* endsOn;               // the firmware the device ends with
};

std::ostream& operator<<(std::ostream& out, const RecoverCase& c) { return out << c.name; }

// Waits short enough that a failure does not take long; recover of the
// record of kSerial, on the device found for it.
class RecoverFixture : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        timing.rebootTicks = 300;
        timing.driver.burnerTiming->lineWaitMs = 300;
    }

    UpdateOutcome Recover(Recorder& recorder) {
        JournalRecord record;
        EXPECT_TRUE(ReadJournal(timing.dataFolder, kSerial, record));
        EXPECT_TRUE(record.open);
        const RecordDevice found = FindRecordDevice(record, timing.lockFolder, 3000, nullptr);
        EXPECT_NE(found.seen.where, DeviceStanding::Where::Absent);
        UpdateRunOptions options;
        options.timing = timing;
        options.recover = &record;
        return RunUpdateToEnd(found.device, recorder, options);
    }
};

class RecoverTest : public RecoverFixture, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(RecoverTest, EndsOnTheImageWithEverySetting) {
    const RecoverCase& c = GetParam();
    DevSim& dev = PlugRunning(kSerial);
    const nlohmann::json before = Answer(dev, "settings");
    for (const std::string& fault : c.faults) ASSERT_EQ(dev.Control(fault), "ok") << fault;
    Recorder failing;
    const UpdateOutcome failed = Update(Listed(L"00001111"), failing);
    ASSERT_EQ(failed.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(failed.code, c.updateCode) << failing.advice;
    EXPECT_TRUE(failing.advice.Contains(c.seen)) << failing.advice;
    EXPECT_TRUE(failing.advice.Contains("choose Finish update")) << failing.advice;

    ASSERT_EQ(dev.Control("fault none"), "ok");
    if (c.replug) {
        ASSERT_EQ(dev.Control("plug"), "ok");
        WaitForMode(dev, "boot");
    }
    for (const std::string& fault : c.recoverFaults) ASSERT_EQ(dev.Control(fault), "ok");
    Recorder recovering;
    const UpdateOutcome recovered = Recover(recovering);
    if (c.recoverCode == 0) {
        EXPECT_EQ(recovered.end, UpdateOutcome::End::Succeeded)
            << recovered.code << " " << recovering.advice;
    } else {
        EXPECT_EQ(recovered.code, c.recoverCode) << recovering.advice;
    }
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), c.endsOn);
    ExpectSameSettings(before, Answer(dev, "settings"));
    // Settings verified on the device close the record, whatever the firmware.
    JournalRecord record;
    ASSERT_TRUE(ReadJournal(timing.dataFolder, kSerial, record));
    EXPECT_FALSE(record.open);
    std::string refusal;
    UpdateEngine again(Listed(L"00001111"), recovering, timing);
    EXPECT_FALSE(again.SetRecover(record, &refusal));
    EXPECT_NE(refusal.find("nothing to finish"), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(
    FromWhereTheDeviceStands, RecoverTest,
    ::testing::Values(
        // The boot loader gives the image up and restarts the firmware it had.
        RecoverCase{"RevertedMidTransfer", {"fault revert-at-line 40"}, kBurnLineTimeout,
                    "It still runs its old firmware", false, {}, 0, kImage},
        // A whole transfer, and the firmware it had comes back.
        RecoverCase{"CameBackOld", {"fault old-after-end 1"}, kFailWrongFirmware,
                    "It still runs its old firmware", false, {}, 0, kImage},
        // 0xFC taken, the firmware never left.
        RecoverCase{"NeverLeftItsFirmware", {"fault ignore-boot-entry"}, kBurnNoBootLoader,
                    "It still runs its old firmware", false, {}, 0, kImage},
        // The cable pulled in the middle of the stream, plugged back later.
        RecoverCase{"CablePulledMidTransfer", {"fault unplug-at-line 40"}, kBurnLineTimeout,
                    "It is not on the bus: plug it back in", true, {}, 0, kImage},
        // The new firmware does not start, twice: the settings go back onto the
        // old one, and the run says so with a code of its own.
        RecoverCase{"NewFirmwareNeverStarts", {"fault old-after-end 1"}, kFailWrongFirmware,
                    "It still runs its old firmware", false, {"fault old-after-end 1"},
                    kFailNewFirmwareNotStarted, kOldFirmware}),
    [](const auto& info) { return std::string(info.param.name); });

// The new firmware runs but the settings never went back (the session after the
// reboot was refused): recover writes the record's backup and verifies it.
TEST_F(RecoverFixture, FromTheNewFirmwareWithBlankSettings) {
    DevSim& dev = PlugRunning(kSerial);
    const nlohmann::json before = Answer(dev, "settings");
    // A password the program does not have, set while it waits for the reboot.
    StageRecorder failing;
    failing.stageStarted = [&dev](UpdateStage stage) {
        if (stage == UpdateStage::Reboot) dev.Control("password secret");
    };
    const UpdateOutcome failed = Update(Listed(L"00001111"), failing);
    ASSERT_EQ(failed.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(failed.code, kFailNoSessionAfterBurn) << failing.advice;
    ASSERT_EQ(dev.Control("password none"), "ok");
    Recorder recovering;
    const UpdateOutcome recovered = Recover(recovering);
    EXPECT_EQ(recovered.end, UpdateOutcome::End::Succeeded)
        << recovered.code << " " << recovering.advice;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

// Another unit under the record's serial gets nothing, and the record stays
// as it was: it still says what finishes the real device.
TEST_F(RecoverFixture, AnotherUnitUnderTheSerialGetsNothing) {
    DevSim& dev = PlugRunning(kSerial);
    ASSERT_EQ(dev.Control("fault old-after-end 1"), "ok");
    Recorder failing;
    ASSERT_EQ(Update(Listed(L"00001111"), failing).code, kFailWrongFirmware);
    ASSERT_EQ(dev.Control("fault none"), "ok");
    JournalRecord record;
    ASSERT_TRUE(ReadJournal(timing.dataFolder, kSerial, record));
    record.identityBlock.replace(0, 2, record.identityBlock.compare(0, 2, "ff") ? "ff" : "00");
    std::string error;
    ASSERT_TRUE(WriteJournal(timing.dataFolder, record, error)) << error;
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    Recorder recovering;
    const UpdateOutcome recovered = Recover(recovering);
    EXPECT_EQ(recovered.code, kFailIdentityChanged) << recovering.advice;
    for (const nlohmann::json& m : Answer(dev, "received")) {
        const std::string id = wxString(m.get<std::string>().substr(0, 2)).Lower().utf8_string();
        EXPECT_TRUE(id != "01" && id != "02" && id != "fc") << "written to another unit: " << m;
    }
    JournalRecord after;
    ASSERT_TRUE(ReadJournal(timing.dataFolder, kSerial, after));
    EXPECT_TRUE(after.open);
    EXPECT_EQ(after.stage, record.stage);
    EXPECT_EQ(after.lastCode, record.lastCode);
}

// Every model, from the two places a failure leaves it most often: its old
// firmware back after a whole transfer, and its boot loader after the cable
// was pulled mid-stream and plugged back.
struct ModelCase {
    const char* name;
    uint16_t productId;
    const char* oldFirmware;
    const char* image;
    std::vector<std::string> notCarried;  // ids the model's catalogue does not write back
    const char* fault;
    bool replug;
};

std::ostream& operator<<(std::ostream& out, const ModelCase& c) { return out << c.name; }

class ModelRecoverTest : public RecoverFixture, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelRecoverTest, EndsOnTheImageWithEverySetting) {
    const ModelCase& c = GetParam();
    DevSim& dev = PlugRunning(kSerial, c.productId, c.oldFirmware);
    const nlohmann::json before = Answer(dev, "settings");
    ASSERT_EQ(dev.Control(c.fault), "ok");
    Recorder failing;
    const DeviceInfo listed = Listed(L"00001111");
    ASSERT_STREQ(PackageImage(listed.imageIndex)->name, c.image);
    ASSERT_EQ(Update(listed, failing).end, UpdateOutcome::End::Failed) << failing.advice;
    ASSERT_EQ(dev.Control("fault none"), "ok");
    if (c.replug) {
        ASSERT_EQ(dev.Control("plug"), "ok");
        WaitForMode(dev, "boot");
    }
    Recorder recovering;
    const UpdateOutcome recovered = Recover(recovering);
    EXPECT_EQ(recovered.end, UpdateOutcome::End::Succeeded)
        << recovered.code << " " << recovering.advice;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), c.image);
    const nlohmann::json after = Answer(dev, "settings");
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (std::find(c.notCarried.begin(), c.notCarried.end(), it.key()) != c.notCarried.end())
            continue;
        if (it.key() == "3") {
            EXPECT_EQ(NameOf(after["3"]), NameOf(it.value())) << "the device name";
            continue;
        }
        EXPECT_EQ(after.value(it.key(), nlohmann::json()), it.value()) << "setting " << it.key();
    }
}

std::vector<ModelCase> EveryModelTwice() {
    const ModelCase models[] = {
        {"kvd01", 4, "QF1A.01.040.0000", "QF1A.01.047.0000", {"127"}, "", false},
        {"kvd03", 7, "QF3A.01.040.0000", "QF3A.01.051.0000", {"127", "163", "165"}, "", false},
        {"kvd04", 8, "QF4W.01.070.0000", "QF4W.01.075.0000", {"127"}, "", false},
        {"kvd04_92", 9, "QF4P.01.070.0000", "QF4P.01.075.0000", {"127"}, "", false},
        {"kvd04_93", 10, "QF4B.01.070.0000", "QF4B.01.075.0000", {"127"}, "", false},
        {"kvd05_94", 11, "QF5P.01.060.0000", "QF5P.01.071.0000", {"127", "183"}, "", false},
        {"kvd05_D2", 12, "QF5P.01.060.0000", "QF5P.01.071.0000", {"127", "183"}, "", false},
    };
    std::vector<ModelCase> cases;
    for (ModelCase m : models) {
        m.fault = "fault old-after-end 1";
        m.replug = false;
        cases.push_back(m);
        m.fault = "fault unplug-at-line 40";
        m.replug = true;
        cases.push_back(m);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelRecoverTest, ::testing::ValuesIn(EveryModelTwice()),
                         [](const auto& info) {
                             return std::string(info.param.name) +
                                    (info.param.replug ? "_FromItsBootLoader" : "_FromOldFirmware");
                         });

}  // namespace
