#include "bench/update/UpdateSequence.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "devices/DeviceIdentification.h"
#include "engine/UpdateRun.h"
#include "package/PackageMatch.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Keeps the time of every report the stage times are made of.
class StageClock : public UpdateObserver {
public:
    // pauseMs: how long the engine sleeps out a link loss mid-update.
    explicit StageClock(uint32_t pauseMs) : pauseMs(pauseMs) {}

    void OnStageStarted(UpdateStage stage) override { At(started, stage) = Clock::now(); }
    void OnStageDone(UpdateStage stage) override { At(done, stage) = Clock::now(); }
    void OnProgress(UpdateStage stage, int value, int range) override {
        // Events that queued up while the engine slept out a link loss are
        // seen in one burst when it wakes, their times lost: the stream is
        // timed from the first progress seen after that burst.
        const Clock::time_point now = Clock::now();
        const bool backlog = pauseEnds != Clock::time_point() && now < pauseEnds + kBurst;
        if (stage == UpdateStage::Burn && !burnProgressSeen && !backlog) {
            burnProgressSeen = true;
            firstBurnProgress = now;
            firstBurnPercent = value;
        }
        if (stage == UpdateStage::Write) {
            // Once on the stage's first tick (with its pending count), then
            // once per (id, element) pair.
            if (writeTicks == 0) settingsWritten = range;
            ++writeTicks;
        }
    }
    // A device with a password is not what this measures.
    bool OnPasswordNeeded(wxString&) override { return false; }
    void OnSucceeded() override { succeeded = Clock::now(); }
    void BeforePause() override {
        ++disconnectPauses;
        pauseEnds = Clock::now() + std::chrono::milliseconds(pauseMs);
    }

    Clock::time_point started[5], done[5];  // one per UpdateStage
    Clock::time_point firstBurnProgress, succeeded;
    bool burnProgressSeen = false;
    int firstBurnPercent = 0;
    int writeTicks = 0;
    int settingsWritten = 0;
    int disconnectPauses = 0;

private:
    static constexpr std::chrono::milliseconds kBurst{5};
    const uint32_t pauseMs;
    Clock::time_point pauseEnds;

    static Clock::time_point& At(Clock::time_point (&times)[5], UpdateStage stage) {
        return times[static_cast<int>(stage)];
    }
};

}  // namespace

UpdateTimes RunUpdate(uint16_t productId, const char* appSerial, int imageIndex,
                      const UpdateTiming& timing) {
    DeviceInfo device = EmptyDeviceInfo();
    device.vendorId = DEVICE_VENDOR_ID;
    device.productId = productId;
    std::swprintf(device.serialNumber, sizeof device.serialNumber / sizeof(wchar_t), L"%s",
                  appSerial);
    device.serialValue = std::atoi(appSerial);
    // As the device list and the command line do: the device tells its
    // firmware first (the engine updates no device whose firmware it was not
    // told), then the image is the one named (as --image names it).
    UpdateTimes t;
    IdentifyApplicationDevice(device);
    if (device.versionText[0] == 0 || !ApplyChosenImage(device, imageIndex)) {
        t.result = kUnidentified;
        return t;
    }

    StageClock c(timing.disconnectPauseMs);
    UpdateRunOptions options;
    options.timing = timing;
    // The backup goes to a folder of this run, removed afterwards.
    std::error_code ignored;
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("kvd-bench-data-" + std::to_string(std::rand()));
    if (options.timing.dataFolder.empty()) options.timing.dataFolder = data.string();
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code e;
            std::filesystem::remove_all(path, e);
        }
    } cleanup{data};
    const UpdateOutcome outcome = RunUpdateToEnd(device, c, options);

    switch (outcome.end) {
    case UpdateOutcome::End::Succeeded: t.result = -1; break;
    case UpdateOutcome::End::Failed: t.result = outcome.code; break;
    default: t.result = 0; break;  // never connected, or ended without an update
    }
    if (t.result != -1) return t;

    const auto started = [&c](UpdateStage s) { return c.started[static_cast<int>(s)]; };
    const auto done = [&c](UpdateStage s) { return c.done[static_cast<int>(s)]; };
    const Clock::time_point firstStep =
        outcome.begun + std::chrono::milliseconds(timing.firstStepMs);
    t.totalMs = MsBetween(outcome.begun, c.succeeded);
    t.sessionMs = MsBetween(firstStep, started(UpdateStage::Read));
    t.readMs = MsBetween(started(UpdateStage::Read), done(UpdateStage::Read));
    t.burnMs = MsBetween(started(UpdateStage::Burn), done(UpdateStage::Burn));
    t.streamMs = c.burnProgressSeen ? MsBetween(c.firstBurnProgress, done(UpdateStage::Burn)) : 0;
    t.streamFromPercent = c.firstBurnPercent;
    t.rebootMs = MsBetween(started(UpdateStage::Reboot), done(UpdateStage::Reboot));
    t.backMs = MsBetween(done(UpdateStage::Reboot), started(UpdateStage::Write));
    t.writeMs = MsBetween(started(UpdateStage::Write), done(UpdateStage::Write));
    t.verifyMs = MsBetween(started(UpdateStage::Verify), done(UpdateStage::Verify));
    t.writeTicks = c.writeTicks;
    t.settingsWritten = c.settingsWritten;
    t.disconnectPauses = c.disconnectPauses;
    return t;
}
