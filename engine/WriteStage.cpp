// The write-back (state 5): every pending (id, element) once, then what was not
// acknowledged again; the record's or the restore's backup loaded first.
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

// Recover writes the record's backup, whatever the device holds now.
bool UpdateEngine::LoadRecordBackup() {
    std::string error;
    driver->FreezeStore(true);
    if (driver->ImportStore(backup.settings, error)) {
        restoreLoaded = true;
        return true;
    }
    backupError = error;
    Fail(kFailBackupRefused);
    return false;
}

void UpdateEngine::WriteSettings() {
    if (stageFirstTick) {
        stageFirstTick = false;
        LeaveOutNotCarried();
        write.Begin(*driver);
        observer.OnProgress(UpdateStage::Write, 0, static_cast<int>(std::max(write.Total(), 1u)));
        return;
    }
    switch (write.Step(*driver)) {
    case SettingsWriteBack::Next::Waiting:
    case SettingsWriteBack::Next::Retried: return;
    case SettingsWriteBack::Next::LinkLost: Fail(kFailLinkLost); return;
    case SettingsWriteBack::Next::Resume:
        resumeWrite = true;
        state = UpdateState::AccessStart;
        return;
    case SettingsWriteBack::Next::Wrote:
        observer.OnProgress(UpdateStage::Write, static_cast<int>(write.Written(*driver)),
                            static_cast<int>(std::max(write.Total(), 1u)));
        return;
    case SettingsWriteBack::Next::Done:
        observer.OnStageDone(UpdateStage::Write);
        // Refused writes do not stop the verify: the name is written there
        // too, and the end reports them together.
        NextStep();
        return;
    }
}

// A value the model's settings cannot hold is not written: whatever the store
// has for it would be a default over the device's value.
void UpdateEngine::LeaveOutNotCarried() {
    notCarriedIds.clear();
    for (const auto& [id, answer] : backup.settings.notCarried) {
        if (id < static_cast<int>(kWriteFirstId) || id > static_cast<int>(kWriteLastId)) continue;
        const int n = std::max(driver->ElementCount(id), 1);
        for (int e = 0; e < n; ++e) driver->ClearPending(id, e);
        notCarriedIds.push_back(id);
        wxString bytes;
        for (uint8_t b : answer) bytes += wxString::Format(" %02x", b);
        observer.OnNotice(wxString::Format(
            _("Parameter %d: the device's value (answer%s) does not fit this model's "
              "settings. It was not written back; the backup keeps it."),
            id, bytes));
    }
}

// A restore, once every setting of the device has arrived: they go to a
// backup of their own, the journal record is written open, and only then is
// the first of the backup's settings sent. Nothing is written without both.
void UpdateEngine::StartRestoreWrite() {
    driver->FreezeStore(true);
    SettingsBackup current;
    FillBackup(current);
    restoreFirmware = current.firmware;
    std::string error;
    wxString path;
    const auto nothingWritten = [this](int code, const std::string& why) {
        backupError = why;
        Fail(code);
        phase = UpdatePhase::Idle;
    };
    // A backup the device cannot take is refused before anything is kept or sent.
    if (!driver->ImportStore(backup.settings, error)) {
        nothingWritten(kFailBackupRefused, error);
        return;
    }
    // The device's own open record names this backup: what the device holds
    // now is what the unfinished update left (blank after a transfer), no
    // state anyone would restore, so no copy of it is kept.
    const bool finishesRecord = journalOpen && !journalForeign;
    if (!finishesRecord) {
        if (!SaveBackup(current, DataFolder(), path, error, timing.backupsKept,
                        JournaledBackups(DataFolder()), kBeforeRestore)) {
            nothingWritten(kFailBackupNotWritten, error);
            return;
        }
        beforeRestorePath = path;
        wxLogVerbose("Restore: the settings before it saved in %s", path);
    }
    if (!journalOpen && !OpenJournal(kJournalRestore, error)) {
        nothingWritten(kFailBackupNotWritten, error);
        return;
    }
    restoreLoaded = true;
    phase = UpdatePhase::DeviceBack;
    NextStep();
}
