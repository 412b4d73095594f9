// The verify: every setting read again (15, 13), compared with the backup (16),
// the device name written again when it differs (17).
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

// After the write-back: the read stage once more, into an empty store.
void UpdateEngine::StartVerify() {
    if (backupPath.empty()) {  // nothing was kept to compare with
        EndVerify();
        return;
    }
    // A restore's record keeps its stage: recover finishes it as a restore.
    if (journal.stage != kJournalRestore) JournalStage(kJournalVerify);
    verifying = true;
    observer.OnStageStarted(UpdateStage::Verify);
    driver->FreezeStore(false);
    driver->ResetStore();
    EnterState(UpdateState::VerifySettings);
}

void UpdateEngine::CompareSettings() {
    switch (compare.Compare(*driver, backup)) {
    case SettingsCompare::Next::Done: EndVerify(); return;
    case SettingsCompare::Next::CheckName: EnterState(UpdateState::VerifyName); return;
    case SettingsCompare::Next::Unusable:
        differences = compare.Differences();
        Fail(kFailSettingsDiffer);
        return;
    }
}

void UpdateEngine::VerifyName() {
    if (stageFirstTick) {
        stageFirstTick = false;
        compare.BeginName(*driver);
        return;
    }
    if (!driver->IsConnected()) {
        Fail(kFailLinkLost);
        return;
    }
    if (compare.NameAnswer(*driver)) EndVerify();
}

// The verify is over (the name written when it differed): refused writes,
// then differences, decide; otherwise the update goes on to its end.
void UpdateEngine::EndVerify() {
    differences = compare.Differences();
    if (!write.Refused().empty()) {
        Fail(kFailSettingsNotWritten);
        return;
    }
    if (!differences.empty()) {
        Fail(kFailSettingsDiffer);
        return;
    }
    observer.OnProgress(UpdateStage::Verify, 100, 100);
    observer.OnStageDone(UpdateStage::Verify);
    NextStep();
}
