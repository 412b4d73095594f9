// An update begun in the boot loader ends like every other: only the device
// back on the bus, running the image that was sent, is a success. The device
// comes back under a serial number of its own, the running device of the
// model that was not on the bus when the update began.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;

constexpr const char* kLoaderSerial = "1.0.0.0.0.0.A";
constexpr const char* kAppSerial = "00004712";

// Line messages the image takes: the last is its terminating record.
unsigned LinesOf(const FirmwareImage& image) {
    unsigned lines = 0;
    for (uint32_t i = 0; i < image.size; ++i) lines += image.text[i] == '\n';
    return image.size > 0 && image.text[image.size - 1] != '\n' ? lines + 1 : lines;
}

class BootLoaderUpdateTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        timing.rebootTicks = 400;  // the device is back 0.5 s after the last line
    }
    DevSim& PlugBootLoader(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--mode", "boot", "--app-serial", kAppSerial};
        args.insert(args.end(), extra.begin(), extra.end());
        DevSim& dev = bus.Plug({.pid = 4, .serial = kLoaderSerial, .extraArgs = args});
        EXPECT_TRUE(dev.Running());
        return dev;
    }
    // The boot loader as listed, with the package's image for it chosen.
    DeviceInfo Chosen() {
        DeviceInfo d = Listed(L"1.0.0.0.0.0.A");
        EXPECT_TRUE(ApplyChosenImage(d, ImageIndexOf(kImage)));
        return d;
    }
    static int ImageIndexOf(const char* name) {
        for (unsigned i = 0; i < kFirmwareImageCount; ++i)
            if (std::strcmp(kFirmwarePackage[i].name, name) == 0) return static_cast<int>(i);
        return -1;
    }
};

// A running device of the model that was there before is not the one that
// came back, even when the wanted one comes back late.
TEST_F(BootLoaderUpdateTest, DeviceBackWithTheImageIsTheOneThatWasNotThereBefore) {
    DevSim& other = PlugRunning("00002222");
    DevSim& dev = PlugBootLoader({"--reboot-ms", "1200"});
    StageRecorder recorder;
    const UpdateOutcome outcome = Update(Chosen(), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << recorder.advice;
    EXPECT_EQ(outcome.returnedSerial, L"00004712");
    EXPECT_EQ(recorder.seconds.count(UpdateStage::Reboot), 1u) << "no wait for the device";
    const nlohmann::json status = Answer(dev, "status");
    EXPECT_EQ(status.value("mode", ""), "app");
    EXPECT_EQ(status.value("firmware", ""), kImage);
    EXPECT_EQ(Answer(other, "status").value("firmware", ""), kOldFirmware);
}

// Whatever keeps the device from coming back with the image sent is no
// success: the update fails with the code that says where it stands.
struct NoEvidence {
    const char* name;
    const char* armed;     // emulator command before the update
    UpdateStage hook;      // when the stage starts (Reboot) or ends (Burn), run the action
    int code;
};

void PrintTo(const NoEvidence& c, std::ostream* out) { *out << c.name; }

const NoEvidence kNoEvidence[] = {
    // The boot loader takes the image and leaves the bus, but nothing comes back.
    {"DeviceNeverComesBack", "fault no-reenumerate", UpdateStage::Read, kFailNoReboot},
    // The device comes back, running another firmware than the one sent.
    {"DeviceBackWithAnotherFirmware", "", UpdateStage::Reboot, kFailWrongFirmware},
    // The link drops as the terminating record goes out, unanswered; the
    // device is still (again) in its boot loader.
    {"LinkDropAfterTheLastLineInTheBootLoader", "unplug-at-last-line", UpdateStage::Burn,
     kFailNoReboot},
};

class NoEvidenceTest : public BootLoaderUpdateTest,
                       public ::testing::WithParamInterface<NoEvidence> {};

TEST_P(NoEvidenceTest, IsNoSuccess) {
    const NoEvidence& c = GetParam();
    DevSim& dev = PlugBootLoader();
    const std::string armed = c.armed;
    if (armed == "unplug-at-last-line") {
        const unsigned last = LinesOf(kFirmwarePackage[ImageIndexOf(kImage)]);
        ASSERT_EQ(dev.Control("fault unplug-at-line " + std::to_string(last)), "ok");
    } else if (!armed.empty()) {
        ASSERT_EQ(dev.Control(armed), "ok");
    }
    StageRecorder recorder;
    bool hooked = false;
    recorder.stageStarted = [&](UpdateStage stage) {
        if (stage != UpdateStage::Reboot || c.hook != UpdateStage::Reboot || hooked) return;
        hooked = true;
        WaitForMode(dev, "app");
        EXPECT_EQ(dev.Control("version QF1A.01.041.0000"), "ok");
    };
    recorder.stageDone = [&](UpdateStage stage) {
        if (stage != UpdateStage::Burn || c.hook != UpdateStage::Burn || hooked) return;
        hooked = true;
        EXPECT_EQ(dev.Control("plug"), "ok");  // back in the boot loader
    };
    const UpdateOutcome outcome = Update(Chosen(), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, c.code) << recorder.advice;
    EXPECT_FALSE(recorder.advice.empty());
    if (c.hook != UpdateStage::Read) {
        EXPECT_TRUE(hooked);
    }
}

INSTANTIATE_TEST_SUITE_P(BootLoader, NoEvidenceTest, ::testing::ValuesIn(kNoEvidence),
                         [](const ::testing::TestParamInfo<NoEvidence>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
