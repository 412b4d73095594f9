// What the engine tests share: the emulator's answers, the comparison of its
// settings, a recorder of the engine's reports, a fixture that plugs devices
// and updates them, and one with a data folder of its own per test and the
// recovery and the restore of a device.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/utils.h>

#include "devices/DeviceScan.h"
#include "drivers/Models.h"
#include "package/PackageMatch.h"
#include "sim/support/SimBus.h"
#include "tests/update/ShortTimings.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateRun.h"
#include "tests/EmulatorAnswer.h"

namespace engine_test {

namespace fs = std::filesystem;

inline const char* const kOldFirmware = "QF1A.01.040.0000";
inline const char* const kImage = "QF1A.01.047.0000";

using sim_test::Answer;

// The name is text: what follows its end is no part of it.
inline std::string NameOf(const nlohmann::json& hex) {
    const std::string text = hex.get<std::string>();
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        if (text.compare(i, 2, "00") == 0) return text.substr(0, i);
    return text;
}

// Every setting as it was, but the write-only 127, which no answer fills.
inline void ExpectSameSettings(const nlohmann::json& before, const nlohmann::json& after) {
    ASSERT_TRUE(before.is_object() && !before.empty());
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == "127") continue;
        ASSERT_TRUE(after.contains(it.key())) << "setting " << it.key() << " missing";
        if (it.key() == "3")
            EXPECT_EQ(NameOf(after["3"]), NameOf(it.value())) << "the device name changed";
        else
            EXPECT_EQ(after[it.key()], it.value()) << "setting " << it.key() << " changed";
    }
}

// Settings as a backup of a whole read holds them (zeros): every value the
// model keeps, every element its answers mark. For files a test never writes.
inline StoreSnapshot WholeSnapshot(uint16_t productId) {
    const Catalogue& catalogue = FindModelTraits(productId)->catalogue();
    StoreSnapshot s;
    for (int id = 0; id < 255; ++id) {
        const ParamEntry* p = catalogue.Find(id);
        if (p == nullptr) continue;
        const int count = p->elements ? p->elements : 1;
        if (p->elementSize > 0)
            s.values[id].assign(size_t(count), std::vector<uint8_t>(size_t(p->elementSize), 0));
        if (p->header > 0) s.headers[id].assign(size_t(p->header), uint8_t(count));
        for (int e = 0; p->receive && e < count; ++e) s.marked.emplace(id, e);
        if (p->receive && p->alsoMark != 0) s.marked.emplace(p->alsoMark, 0);
    }
    return s;
}

struct Recorder : UpdateObserver {
    using Clock = std::chrono::steady_clock;
    std::function<void(UpdateStage)> stageDone;
    wxString advice;
    std::function<void(UpdateStage, int)> progress;
    // Progress as a percentage of the stage's range.
    std::function<void(UpdateStage, int)> percent;
    std::vector<wxString> notices;
    std::map<UpdateStage, Clock::time_point> started;
    std::map<UpdateStage, double> seconds;  // how long each stage took
    std::vector<UpdateStage> done;           // the stages done, in order
    bool OnPasswordNeeded(wxString&) override { return false; }
    void OnStageStarted(UpdateStage stage) override { started[stage] = Clock::now(); }
    void OnStageDone(UpdateStage stage) override {
        done.push_back(stage);
        if (started.count(stage) != 0)
            seconds[stage] = std::chrono::duration<double>(Clock::now() - started[stage]).count();
        if (stageDone) stageDone(stage);
    }
    void OnFailed(int, const wxString& text) override { advice = text; }
    void OnProgress(UpdateStage stage, int value, int range) override {
        if (progress) progress(stage, value);
        if (percent && range > 0) percent(stage, value * 100 / range);
    }
    void OnNotice(const wxString& text) override { notices.push_back(text); }
};

// A recorder that also lets a test act when a stage starts.
struct StageRecorder : Recorder {
    std::function<void(UpdateStage)> stageStarted;
    void OnStageStarted(UpdateStage stage) override {
        Recorder::OnStageStarted(stage);
        if (stageStarted) stageStarted(stage);
    }
};

// Emulated devices on a bus of the test's own, updated with the short waits.
class EngineTest : public ::testing::Test {
protected:
    DevSim& PlugRunning(const char* serial, uint16_t pid = 4, const char* firmware = kOldFirmware) {
        DevSim& dev = bus.Plug({.pid = pid, .serial = serial,
                                .extraArgs = {"--firmware-version", firmware, "--seed", seed}});
        EXPECT_TRUE(dev.Running());
        return dev;
    }
    DevSim& PlugBootLoader(uint16_t pid = 4, const char* serial = "1.0.0.0.0.0.A") {
        DevSim& dev = bus.Plug({.pid = pid, .serial = serial, .extraArgs = {"--mode", "boot"}});
        EXPECT_TRUE(dev.Running());
        return dev;
    }
    // The record the device list makes for the device with this serial.
    DeviceInfo Listed(const std::wstring& serial) {
        const DeviceScan scan = ScanDevices(kMaxDevices);
        for (const DeviceInfo& d : scan.devices)
            if (serial == d.serialNumber) return d;
        ADD_FAILURE() << "not listed";
        return EmptyDeviceInfo();
    }
    UpdateOutcome Update(const DeviceInfo& d, Recorder& recorder) {
        UpdateRunOptions options;
        options.timing = timing;
        return RunUpdateToEnd(d, recorder, options);
    }
    // The device still runs the firmware it had: nothing was burnt.
    static void ExpectOldFirmware(DevSim& dev) {
        const nlohmann::json status = Answer(dev, "status");
        EXPECT_EQ(status.value("mode", ""), "app");
        EXPECT_EQ(status.value("firmware", ""), kOldFirmware);
    }
    // How many image lines the device took in its boot loader.
    static int LinesReceived(DevSim& dev) {
        return Answer(dev, "status").value("linesReceived", -1);
    }

    SimBus bus;
    UpdateTiming timing = ShortUpdateTiming();
    const char* seed = "7";  // the emulator's settings values
};

// A data folder of its own per test, inside the temporary folder.
class DataFolderTest : public EngineTest {
protected:
    void SetUp() override {
        folder = fs::path(TestDataFolder::Path().ToStdString()) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        timing.dataFolder = wxString(folder.string());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    std::vector<wxString> Backups(const std::string& serial) {
        return BackupFilesOf(timing.dataFolder, serial);
    }

    // The device waits in its boot loader: it gets the image the backup says
    // it was getting, streamed only, and runs it with blank settings.
    void RecoverInBootLoader(DevSim& dev, const SettingsBackup& backup,
                             const std::wstring& loaderSerial = L"1.0.0.0.0.0.A") {
        ASSERT_EQ(Answer(dev, "status").value("mode", ""), "boot");
        DeviceInfo loader = Listed(loaderSerial);
        wxArrayString names;
        wxArrayInt indices;
        ListCompatibleImages(loader.productId, names, indices);
        int index = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].StartsWith(backup.image)) index = indices[i];
        ASSERT_GE(index, 0) << backup.image;
        ApplyChosenImage(loader, index);
        Recorder streamOnly;
        const UpdateOutcome outcome = Update(loader, streamOnly);
        ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded)
            << outcome.code << " " << streamOnly.advice;
        WaitForMode(dev, "app");
    }
    // Waits (a few seconds at most) until the emulator is plugged in this mode.
    static void WaitForMode(DevSim& dev, const std::string& mode) {
        for (int i = 0; i < 100; ++i) {
            const nlohmann::json status = Answer(dev, "status");
            if (status.value("plugged", false) && status.value("mode", "") == mode) break;
            wxMilliSleep(50);
        }
        wxMilliSleep(300);  // the device list and the link see it too
    }
    // Writes the backup at path back to the running device and verifies it.
    void RestoreFrom(const std::wstring& serial, const wxString& path) {
        SettingsBackup backup;
        std::string error;
        ASSERT_TRUE(LoadBackupFile(path, backup, error)) << error;
        UpdateRunOptions options;
        options.timing = timing;
        options.restore = &backup;
        options.restorePath = path;
        Recorder restoring;
        const UpdateOutcome restored = RunUpdateToEnd(Listed(serial), restoring, options);
        ASSERT_EQ(restored.end, UpdateOutcome::End::Succeeded)
            << restored.code << " " << restoring.advice;
    }

    fs::path folder;
};

}  // namespace engine_test
