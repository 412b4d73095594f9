// Another program instance and another unit: the update neither talks to a
// device another instance uses, nor puts a second unit of a model into its
// boot loader while another instance has one there, nor writes settings to a
// device that comes back with another identity than the one it had.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceLocks.h"
#include "engine/ModelLockWait.h"
#include "platform/ProcessLock.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/platform/OtherLockHolder.h"

namespace {

using engine_test::Answer;
using engine_test::DataFolderTest;
using engine_test::kOldFirmware;
namespace fs = std::filesystem;
using lock_test::OtherLockHolder;

struct StageLog : engine_test::Recorder {
    std::vector<UpdateStage> begun;
    void OnStageStarted(UpdateStage stage) override {
        begun.push_back(stage);
        Recorder::OnStageStarted(stage);
    }
    bool Began(UpdateStage stage) const {
        return std::find(begun.begin(), begun.end(), stage) != begun.end();
    }
};

class InstanceLockTest : public DataFolderTest {};

// A device another instance talks to is not opened at all: no byte reaches it.
TEST_F(InstanceLockTest, DeviceInUseByAnotherInstanceIsNotOpened) {
    DevSim& dev = PlugRunning("00001111");
    const DeviceInfo listed = Listed(L"00001111");
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    OtherLockHolder other("", SerialLockName(L"00001111"));
    ASSERT_TRUE(other.took);

    // The list shows it, blocked, without opening it.
    const DeviceScan scan = ScanDevices(20);
    ASSERT_EQ(scan.busy.count(L"00001111"), 1u);
    EXPECT_NE(scan.busy.at(L"00001111").find(std::to_string(other.pid)), std::string::npos);

    StageLog log;
    const UpdateOutcome outcome = Update(listed, log);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailDeviceBusy);
    EXPECT_TRUE(log.advice.Contains(wxString::Format("pid %d", int(other.pid)))) << log.advice;
    EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());
    EXPECT_EQ(Answer(dev, "status").value("openHandles", -1), 0);
}

// A lock that cannot be taken (its folder a link, its file something else)
// fails closed: the device's own lock before anything is sent to it, the boot
// identity's before 0xFC. The advice names what is in the way.
TEST_F(InstanceLockTest, LockThatCannotBeTakenStopsTheUpdate) {
    struct LockCase {
        const char* name;
        bool bootIdentity;  // else the device's serial lock
    };
    const LockCase cases[] = {{"the lock folder is a link", false},
                              {"the boot identity's lock file is a folder", true}};
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        DevSim& dev = PlugRunning("00001111");
        const DeviceInfo listed = Listed(L"00001111");
        ASSERT_EQ(dev.Control("clear-received"), "ok");
        const fs::path locks = folder / "locks";
        fs::remove_all(locks);
        fs::create_directory(folder / "elsewhere");
        std::string inTheWay;
        if (c.bootIdentity) {
            fs::create_directories(locks / BootIdentityLockName(4));
            inTheWay = (locks / BootIdentityLockName(4)).string();
        } else {
            fs::create_directory_symlink(folder / "elsewhere", locks);
            inTheWay = locks.string();
        }
        timing.lockFolder = locks.string();
        StageLog log;
        const UpdateOutcome outcome = Update(listed, log);
        EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
        EXPECT_EQ(outcome.code, kFailLockUnusable);
        EXPECT_TRUE(log.advice.Contains(inTheWay)) << log.advice;
        EXPECT_TRUE(log.advice.Contains("Nothing was sent")) << log.advice;
        ExpectOldFirmware(dev);
        EXPECT_EQ(LinesReceived(dev), 0);
        if (!c.bootIdentity) {
            EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());
            EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
        }
        dev.Stop();
    }
}

// While another instance has a unit of the model in its boot loader, the
// update waits before 0xFC; it ends, with nothing changed, when that lasts too
// long, and goes on once the other instance is gone (killed, here).
TEST_F(InstanceLockTest, SecondUnitOfAModelWaitsForTheOtherInstancesUpdate) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    OtherLockHolder other("", BootIdentityLockName(4));
    ASSERT_TRUE(other.took);

    timing.modelLockWaitMs = 300;
    StageLog gaveUp;
    UpdateOutcome outcome = Update(Listed(L"00001111"), gaveUp);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailModelBusy);
    ASSERT_EQ(gaveUp.notices.size(), 1u);
    EXPECT_TRUE(gaveUp.notices[0].Contains(wxString::Format("pid %d", int(other.pid))))
        << gaveUp.notices[0];
    ExpectOldFirmware(dev);

    timing.modelLockWaitMs = 20000;
    StageLog waited;
    waited.stageDone = [&](UpdateStage stage) {
        if (stage == UpdateStage::Read) other.Kill();
    };
    outcome = Update(Listed(L"00001111"), waited);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << waited.advice;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), engine_test::kImage);
    engine_test::ExpectSameSettings(before, Answer(dev, "settings"));
}

// Each wait for the model's boot identity is a wait of its own: a run that
// waited once and transfers again (recover on the old firmware) waits the
// whole time again, having said so again, rather than giving up at once.
TEST_F(InstanceLockTest, ModelLockIsWaitedForAfreshEachTime) {
    ModelLockWait wait(timing.lockFolder, 100);
    {
        OtherLockHolder other(timing.lockFolder, BootIdentityLockName(4));
        ASSERT_TRUE(other.took);
        EXPECT_EQ(wait.Take(4), ModelLockWait::Next::WaitBegins);
        platform::SleepMs(150);
        EXPECT_EQ(wait.Take(4), ModelLockWait::Next::TimedOut);
    }
    EXPECT_EQ(wait.Take(4), ModelLockWait::Next::Taken);
    wait.Release();
    OtherLockHolder again(timing.lockFolder, BootIdentityLockName(4));
    ASSERT_TRUE(again.took);
    EXPECT_EQ(wait.Take(4), ModelLockWait::Next::WaitBegins);
    EXPECT_EQ(wait.Take(4), ModelLockWait::Next::Waiting);
}

// Another unit coming back under the serial number after the burn (its
// identity block or IMEI differs from the one read before) gets no setting.
TEST_F(InstanceLockTest, OtherIdentityAfterTheRebootGetsNoSetting) {
    const char* const cases[] = {
        "reboot-identity 0102030405060708090a0b0c0d0e0f101112131415161718",
        "reboot-imei 490154203237518",
    };
    for (const char* change : cases) {
        SCOPED_TRACE(change);
        DevSim& dev = PlugRunning("00001111");
        ASSERT_EQ(dev.Control(change), "ok");
        StageLog log;
        const UpdateOutcome outcome = Update(Listed(L"00001111"), log);
        EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
        EXPECT_EQ(outcome.code, kFailIdentityChanged);
        EXPECT_FALSE(log.Began(UpdateStage::Write));
        EXPECT_TRUE(log.advice.Contains("backup")) << log.advice;
        // It runs the image with the blank settings of a fresh firmware: not
        // one of the settings read before reached it.
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), engine_test::kImage);
        dev.Stop();
    }
}

}  // namespace
