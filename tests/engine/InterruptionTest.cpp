// An update interrupted at any stage loses no setting: the device keeps its
// firmware and settings when nothing was burnt; otherwise the backup taken
// before the burn gives it back every setting after the recovery (a
// boot-loader update when it waits in its boot loader) and the restore.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/utils.h>

#include "tests/engine/EngineTestSupport.h"
#include "engine/UpdateJournal.h"

namespace {

using namespace engine_test;
using Clock = std::chrono::steady_clock;

class InterruptionTest : public DataFolderTest {
public:
    void SetUp() override {
        DataFolderTest::SetUp();
        // Waits short enough that giving up does not take long.
        timing.rebootTicks = 150;         // the device is back 0.5 s after the burn
        timing.writeDropTicks = 20;
        timing.driver.burnerTiming->bootPolls = 40;  // the boot loader shows after 0.3 s
        timing.driver.burnerTiming->lineWaitMs = 200;
    }

    // Where the device ended after the failure, and what brings its settings back.
    enum class After {
        Untouched,    // nothing burnt: old firmware, old settings, no backup owed
        BootLoader,   // waits in its boot loader: recovery, then the restore
        NewFirmware,  // runs the new firmware with blank settings: the restore
    };

    // Plugs the device back when it is away, brings it back as After says and
    // checks that it holds every setting of before.
    // advice: what the failure said.
    void RecoverAndRestore(DevSim& dev, const nlohmann::json& before, After after,
                           const wxString& advice = wxString()) {
        ASSERT_EQ(dev.Control("fault none"), "ok");
        if (!Answer(dev, "status").value("plugged", true)) {
            ASSERT_EQ(dev.Control("plug"), "ok");
            WaitForMode(dev, after == After::BootLoader ? "boot" : "app");
        }
        const nlohmann::json status = Answer(dev, "status");
        const std::vector<wxString> files = Backups("00001111");
        const std::vector<HistoryRecord> history = ReadHistory(timing.dataFolder);
        ASSERT_FALSE(history.empty());
        EXPECT_NE(history.back().code, 0);
        if (after == After::Untouched) {
            ExpectOldFirmware(dev);
            EXPECT_EQ(LinesReceived(dev), 0);
            EXPECT_EQ(Answer(dev, "settings"), before);
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(UnrestoredBackup(history, "00001111"), nullptr);
            EXPECT_TRUE(OpenJournals(timing.dataFolder).empty());
            return;
        }
        ASSERT_EQ(files.size(), 1u);
        // The journal keeps the update open, naming the backup; the failure
        // said where the settings are and how to finish.
        JournalRecord record;
        ASSERT_TRUE(ReadJournal(timing.dataFolder, "00001111", record));
        EXPECT_TRUE(record.open);
        EXPECT_EQ(record.backup, files[0].ToStdString());
        EXPECT_EQ(record.image, kImage);
        EXPECT_EQ(record.oldFirmware, kOldFirmware);
        EXPECT_EQ(record.identityBlock.size(), 48u);
        if (!advice.empty()) {
            EXPECT_TRUE(advice.Contains(files[0])) << advice;
            EXPECT_TRUE(advice.Contains("choose Finish update")) << advice;
            EXPECT_TRUE(wxString(history.back().text).Contains(files[0])) << history.back().text;
        }
        const HistoryRecord* owed = UnrestoredBackup(history, "00001111");
        ASSERT_NE(owed, nullptr);
        EXPECT_EQ(owed->backup, files[0].ToStdString());
        if (after == After::BootLoader) {
            ASSERT_EQ(status.value("mode", ""), "boot");
            SettingsBackup backup;
            std::string error;
            ASSERT_TRUE(LoadBackupFile(files[0], backup, error)) << error;
            RecoverInBootLoader(dev, backup);
        } else {
            ASSERT_EQ(status.value("mode", ""), "app");
        }
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
        EXPECT_NE(Answer(dev, "settings"), before) << "the settings were never lost";
        RestoreFrom(L"00001111", files[0]);
        ExpectSameSettings(before, Answer(dev, "settings"));
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
        EXPECT_EQ(UnrestoredBackup(ReadHistory(timing.dataFolder), "00001111"), nullptr);
        // The verified restore of that backup finished the update.
        ASSERT_TRUE(ReadJournal(timing.dataFolder, "00001111", record));
        EXPECT_FALSE(record.open);
        EXPECT_TRUE(OpenJournals(timing.dataFolder).empty());
    }
};

// The device named "Kitchen", so that its name must come back too.
DevSim& Named(DevSim& dev) {
    nlohmann::json named = Answer(dev, "settings");
    named["3"] = "4b69746368656e000000000000000000";
    EXPECT_EQ(dev.Control("settings-load " + named.dump()), "ok");
    return dev;
}

// Every stage interrupted: the fault armed before the update, or the control
// command sent when the stage's progress reaches atPercent.
struct Interruption {
    const char* name;
    const char* armed;
    UpdateStage stage;
    int atPercent;
    const char* command;
    int code;
    InterruptionTest::After after;
};

const Interruption kInterruptions[] = {
    {"UnplugInTheRead", "", UpdateStage::Read, 30, "unplug", kFailLinkLost,
     InterruptionTest::After::Untouched},
    {"LineRejectedInTheBurn", "fault reject-line 5", UpdateStage::Burn, 0, "", kBurnNoBootLoader,
     InterruptionTest::After::BootLoader},
    {"BootLoaderNeverShows", "fault no-reenumerate", UpdateStage::Burn, 0, "", kBurnNoBootLoader,
     InterruptionTest::After::BootLoader},
    {"DeviceNotBackAfterTheBurn", "", UpdateStage::Burn, 10, "fault no-reenumerate",
     kFailNoReboot, InterruptionTest::After::NewFirmware},
    {"UnplugInTheWriteBack", "", UpdateStage::Write, 20, "unplug", kFailLinkLost,
     InterruptionTest::After::NewFirmware},
};

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class EveryStage : public InterruptionTest,
                   public ::testing::WithParamInterface<Interruption> {};

TEST_P(EveryStage, InterruptedUpdateLosesNoSetting) {
    const Interruption& c = GetParam();
    DevSim& dev = Named(PlugRunning("00001111"));
    const nlohmann::json before = Answer(dev, "settings");
    if (*c.armed != '\0') {
        ASSERT_EQ(dev.Control(c.armed), "ok");
    }
    Recorder recorder;
    bool sent = *c.command == '\0';
    recorder.percent = [&](UpdateStage stage, int percent) {
        if (sent || stage != c.stage || percent < c.atPercent) return;
        sent = true;
        EXPECT_EQ(dev.Control(c.command), "ok");
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_TRUE(sent);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, c.code) << recorder.advice;
    RecoverAndRestore(dev, before, c.after, recorder.advice);
}

INSTANTIATE_TEST_SUITE_P(Interruptions, EveryStage, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.name);
                         });

// Hears the engine for the killed program and runs its device poll.
struct PollingRecorder : Recorder {
    static constexpr Clock::time_point kNever = Clock::time_point::max();
    void SchedulePoll(int delayMs) override {
        pollStarted = pollStarted || delayMs >= 0;
        pollDue = delayMs < 0 ? kNever : Clock::now() + std::chrono::milliseconds(delayMs);
    }
    void PollIfDue(UpdateEngine& engine) {
        if (pollDue == kNever || Clock::now() < pollDue) return;
        const int delay = engine.Poll();
        pollDue = delay < 0 || !engine.PollRunning()
                      ? kNever
                      : Clock::now() + std::chrono::milliseconds(delay);
    }
    Clock::time_point pollDue = kNever;
    bool pollStarted = false;
};

// The program ends in the middle of the burn: its engine is destroyed while
// the image streams. The device waits in its boot loader; the backup file
// the engine wrote before the burn gives it its settings back.
TEST_F(InterruptionTest, ProgramEndedInTheBurn) {
    DevSim& dev = Named(PlugRunning("00001111"));
    const nlohmann::json before = Answer(dev, "settings");
    PollingRecorder recorder;
    bool killed = false;
    recorder.percent = [&](UpdateStage stage, int percent) {
        if (stage == UpdateStage::Burn && percent > 30) killed = true;
    };
    auto engine = std::make_unique<UpdateEngine>(Listed(L"00001111"), recorder, timing);
    const auto tick = [&](Clock::time_point due) {
        const auto now = Clock::now();
        if (due > now)
            engine->WaitForEvents(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
        engine->DispatchEvents();
        recorder.PollIfDue(*engine);
    };
    // Connected and polled, as when "Begin Update" is pressed.
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < giveUp && !(recorder.pollStarted && recorder.pollDue == recorder.kNever))
        tick(std::min(recorder.pollDue, Clock::now() + std::chrono::milliseconds(10)));
    ASSERT_TRUE(engine->Driver() != nullptr && engine->Driver()->IsConnected());
    int delay = engine->Begin();
    auto stepDue = Clock::now() + std::chrono::milliseconds(std::max(delay, 0));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (delay >= 0 && !killed && Clock::now() < deadline) {
        tick(std::min(stepDue, recorder.pollDue));
        if (killed || Clock::now() < stepDue) continue;
        delay = engine->Step();
        stepDue = Clock::now() + std::chrono::milliseconds(std::max(delay, 0));
    }
    ASSERT_TRUE(killed) << "the burn never passed 30 %: " << recorder.advice;
    const wxString backupPath = engine->BackupPath();
    const auto ending = Clock::now();
    engine.reset();
    RecordProperty("engineEndSeconds",
                   std::to_string(std::chrono::duration<double>(Clock::now() - ending).count()));
    const std::vector<wxString> files = Backups("00001111");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], backupPath);

    // The transfer ended with the engine: no further line reaches the device.
    const nlohmann::json status = Answer(dev, "status");
    ASSERT_EQ(status.value("mode", ""), "boot");
    EXPECT_GT(status.value("linesAccepted", 0), 0);
    wxMilliSleep(500);
    EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), status.value("linesReceived", 0));
    SettingsBackup backup;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(files[0], backup, error)) << error;
    RecoverInBootLoader(dev, backup);
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    EXPECT_NE(Answer(dev, "settings"), before);
    RestoreFrom(L"00001111", files[0]);
    ExpectSameSettings(before, Answer(dev, "settings"));
}

}  // namespace
