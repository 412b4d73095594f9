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

// What the verify compares: every entry the backup marked for write-back (but
// what the model cannot hold), and the device name.
std::vector<std::pair<int, int>> UpdateEngine::VerifiedEntries() const {
    std::vector<std::pair<int, int>> entries{{kNameId, 0}};
    for (const auto& [id, e] : backup.settings.marked) {
        if (id < static_cast<int>(kWriteFirstId) || id > static_cast<int>(kWriteLastId)) continue;
        if (backup.settings.notCarried.count(id) != 0) continue;
        entries.emplace_back(id, e);
    }
    return entries;
}

// Compared as the write messages the two stores give: exactly what the
// write-back sends, whatever else a slot holds. What the verify's read did
// not bring back differs. A difference never stops the name's write-back:
// the name is written and read back first, then the end reports them all.
void UpdateEngine::CompareSettings() {
    const std::vector<std::pair<int, int>> entries = VerifiedEntries();
    std::vector<std::vector<uint8_t>> now(entries.size());
    std::vector<bool> sent(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        sent[i] = driver->WriteMessage(entries[i].first, entries[i].second, now[i]);
    std::string error;
    if (!driver->ImportStore(backup.settings, error)) {
        differences.assign(1, "backup: " + error);
        Fail(kFailSettingsDiffer);
        return;
    }
    driver->ClearAllPending();
    differences.clear();
    bool nameDiffers = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto [id, el] = entries[i];
        std::vector<uint8_t> then;
        const bool written = driver->WriteMessage(id, el, then);
        const std::string name = EntryName(*driver, id, el);
        const bool missing =
            std::find(notSentBack.begin(), notSentBack.end(), name) != notSentBack.end();
        if (!missing) {
            if (!written && !sent[i]) continue;
            if (written == sent[i] && then == now[i]) continue;
        }
        if (id == kNameId) {
            nameDiffers = true;
            nameExpected = then;
            continue;
        }
        differences.push_back(name);
    }
    if (!nameDiffers) {
        EndVerify();
        return;
    }
    // The name, outside the write-back, is written on its own and read back.
    driver->SetPending(kNameId, 0);
    if (driver->WritePending(kNameId, 0) != 0) {
        differences.push_back(std::to_string(kNameId));
        EndVerify();
        return;
    }
    EnterState(UpdateState::VerifyName);
}

void UpdateEngine::VerifyName() {
    if (stageFirstTick) {
        stageFirstTick = false;
        waitTicks = 0;
        driver->ResetStore();
        driver->ClearAnswered();
        driver->FreezeStore(false);
        driver->RequestParameter(static_cast<uint8_t>(kNameId));
        return;
    }
    if (!driver->IsConnected()) {
        Fail(kFailLinkLost);
        return;
    }
    ++waitTicks;
    if (!driver->Answered(kNameId, 0)) {
        if (AskAgainAt(waitTicks, std::max(timing.readAnswerTicks / 2, 1)))
            driver->RequestParameter(static_cast<uint8_t>(kNameId));
        if (waitTicks > std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)) {
            differences.push_back(std::to_string(kNameId));
            EndVerify();
        }
        return;
    }
    driver->FreezeStore(true);
    std::vector<uint8_t> now;
    driver->WriteMessage(kNameId, 0, now);
    if (now != nameExpected) differences.push_back(std::to_string(kNameId));
    EndVerify();
}

// The verify is over (the name written when it differed): refused writes,
// then differences, decide; otherwise the update goes on to its end.
void UpdateEngine::EndVerify() {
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
