// Runs one update to its end on the calling thread, without a window: the
// command line, the benchmark and the tests without a display use it. It
// plays the dialog's part: waits for the device's link and the device poll,
// presses "Begin Update", ticks the engine at its pace and hands it the link
// events in between.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/DeviceInfo.h"
#include "engine/UpdateEngine.h"

struct UpdateOutcome {
    enum class End {
        Succeeded,     // "Update Ok!"
        Failed,        // "Code (N)": code holds N
        Quiet,         // ended without an update (session never answered, password cancelled)
        NotConnected,  // the device's link never came up: nothing was done
        Refused,       // the run could not be set up (refusal says why): nothing was done
    };
    End end = End::NotConnected;
    int code = 0;
    std::string refusal;
    // A restore: the backup of the settings the device had before it ("" when none).
    wxString beforeRestorePath;
    // When the update began ("Begin Update" pressed); the epoch when it never did.
    std::chrono::steady_clock::time_point begun;
    // An update begun in the boot loader: the serial number of the running
    // device that came back after the burn ("" when none did); it runs the
    // image when the update succeeded.
    std::wstring returnedSerial;
};

struct UpdateRunOptions {
    // How long to wait for the device's link and its poll before beginning.
    uint32_t connectTimeoutMs = 10000;
    UpdateTiming timing;
    // Set: no update, the settings of this backup (read from restorePath) are
    // written to the device and verified.
    const SettingsBackup* restore = nullptr;
    wxString restorePath;
    // Set: no update, the unfinished one this open record names is finished
    // from wherever the device stands (UpdateEngine::SetRecover).
    const JournalRecord* recover = nullptr;
    // Set: no update, the settings read go to a backup file at this path
    // (UpdateEngine::SetSaveOnly); nothing is written to the device.
    wxString saveOnlyPath;
    // Asked between steps; true: the engine stops at its next safe point
    // (UpdateEngine::RequestStop). Before "Begin Update" the run ends quietly.
    std::function<bool()> stopRequested;
};

// observer hears everything the engine reports (its SchedulePoll is the
// runner's own business and is not forwarded).
UpdateOutcome RunUpdateToEnd(const DeviceInfo& device, UpdateObserver& observer,
                             const UpdateRunOptions& options = UpdateRunOptions());
