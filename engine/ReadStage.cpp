// The read of every setting (state 4, and 15 for the verify) and the wait for
// its answers (13); a save writes what was read to its file.
#include "engine/UpdateEngine.h"

#include <algorithm>
#include <cstring>

#include <wx/filename.h>
#include <wx/intl.h>

#include "common/Products.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "drivers/Models.h"
#include "engine/AnswerWait.h"
#include "engine/UpdateEngineParts.h"
#include "engine/UpdateHistory.h"
#include "log/DiagnosticLog.h"
#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"

using namespace engine_parts;

void UpdateEngine::ReadSettings() {
    bool allAsked = false;
    if (stageFirstTick) {
        stageFirstTick = false;
        read.Begin(*driver);
    } else {
        allAsked = read.AskNext(*driver);
    }
    if (read.Tick())
        observer.OnProgress(verifying ? UpdateStage::Verify : UpdateStage::Read, read.Percent(),
                            100);
    if (allAsked) {
        state = UpdateState::AwaitAnswers;
        read.BeginWait();
    }
    if (!driver->IsConnected()) {
        result = kFailLinkLost;
        state = UpdateState::Failure;
        if (!verifying) phase = UpdatePhase::Idle;
    }
}

void UpdateEngine::AwaitAnswers() {
    if (!driver->IsConnected()) {
        result = kFailLinkLost;
        state = UpdateState::Failure;
        if (!verifying) phase = UpdatePhase::Idle;
        return;
    }
    const int waited = read.WaitTick();
    // Before the burn, halfway through the wait, the settings still missing are
    // asked once more. In the verify the settings are on the device already: a
    // slow one is asked again with growing pauses rather than failed.
    const bool askAgain = verifying ? AskAgainAt(waited, std::max(timing.readAnswerTicks / 2, 1))
                                    : waited == timing.readAnswerTicks / 2;
    const std::vector<std::string> missing = read.Missing(*driver, askAgain);
    if (verifying) {
        if (missing.empty() ||
            waited > std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)) {
            // What did not come back is a difference of its own; the rest is
            // compared, and the name still written.
            compare.NotSentBack(missing);
            driver->FreezeStore(true);
            state = UpdateState::CompareSettings;
        }
        return;
    }
    if (missing.empty()) {
        observer.OnStageDone(UpdateStage::Read);
        NextStep();
    } else if (waited > timing.readAnswerTicks) {
        // Nothing was burnt: the device keeps its firmware and its settings.
        wxLogVerbose("Update: %zu settings never arrived", missing.size());
        differences = missing;
        result = kFailSettingsNotRead;
        state = UpdateState::Failure;
        phase = UpdatePhase::Idle;
    }
}

// A save, once every setting has arrived: into the file the user named.
void UpdateEngine::SaveToFile() {
    driver->FreezeStore(true);
    FillBackup(backup);
    std::string error;
    if (!WriteFileAtomically(saveOnlyPath, BackupToText(backup), error)) {
        backupError = error;
        Fail(kFailBackupNotWritten);
        phase = UpdatePhase::Idle;
        return;
    }
    backupPath = saveOnlyPath;
    NextStep();
}
