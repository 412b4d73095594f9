// What one run keeps on the disk: the backup before 0xFC, the journal record
// from then until the settings are verified, a line of history at its end.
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

// The record after a failure. Another unit under the serial leaves it as it
// was. Settings verified on the device close it with the code: values the new
// firmware cannot hold (the backup keeps them), or the old firmware back with
// every setting. Otherwise it stays open at its stage, and the sentence ends
// with the one thing that finishes the update.
void UpdateEngine::EndRecord(wxString& advice) {
    const bool verified = result == kUpdatedNotCarried || result == kFailNewFirmwareNotStarted;
    if (journalOpen && verified) {
        CloseJournal(result);
        return;
    }
    if (!journalOpen && !(bootLoaderMode && burnStarted)) return;
    advice += " " + FinishSentence();
    if (result != kFailIdentityChanged) JournalStage(std::string(journal.stage), result);
}

// One line of the update history per update that ended with a result.
void UpdateEngine::RecordHistory(int code, const wxString& text) {
    HistoryRecord r;
    r.time = UtcTimeText();
    r.kind = restoreMode                   ? "restore"
             : !saveOnlyPath.empty()       ? "save"
             : kind == UpdateKind::Recover ? "recover"
                                           : "update";
    const ProductEntry* product = FindProduct(device.productId);
    r.model = product != nullptr ? product->model : "";
    r.serial =
        !journal.serial.empty() ? journal.serial : wxString(device.serialNumber).utf8_string();
    r.oldFirmware =
        !backup.firmware.empty() ? backup.firmware : FieldText(device.versionText).ToStdString();
    if (const FirmwareImage* image = PackageImage(imageIndex)) r.newFirmware = image->name;
    // A restore and a save change no firmware: the one the device runs.
    if (restoreMode || kind == UpdateKind::Save)
        r.oldFirmware = r.newFirmware = FieldText(device.versionText).ToStdString();
    r.code = code;
    r.text = text.utf8_string();
    r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - beganAt)
                       .count();
    r.backup = backupPath.utf8_string();
    AppendHistory(DataFolder(), r);
}

// The open record, with the backup, before 0xFC: what the next start of the
// program needs to finish the update when this one never ends.
bool UpdateEngine::OpenJournal(const char* stage, std::string& error) {
    journal = JournalRecord();
    const ProductEntry* product = FindProduct(device.productId);
    journal.serial = wxString(device.serialNumber).utf8_string();
    journal.model = product != nullptr ? product->model : "";
    journal.productId = device.productId;
    if (driver != nullptr) {
        const uint8_t* block = driver->GetIdentityBlock();
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < identity::kBlockSize; ++i) {
            journal.identityBlock += digits[block[i] >> 4];
            journal.identityBlock += digits[block[i] & 15];
        }
    }
    journal.imei = identityCapture->imei.utf8_string();
    // A restore changes no firmware: the one the device runs, and no image.
    journal.oldFirmware = restoreMode                ? restoreFirmware
                          : !backup.firmware.empty() ? backup.firmware
                                                     : FieldText(device.versionText).utf8_string();
    if (const FirmwareImage* image = PackageImage(imageIndex); image && !restoreMode)
        journal.image = image->name;
    journal.backup = backupPath.utf8_string();
    journal.stage = stage;
    journal.started = UtcTimeText();
    journal.host = ThisHost();
    if (!WriteJournal(DataFolder(), journal, error)) return false;
    journalOpen = true;
    return true;
}

// A record that cannot be moved on is still open at its last stage: the next
// start finishes the update all the same.
void UpdateEngine::JournalStage(const std::string& stage, int code) {
    if (!journalOpen || journalForeign) return;
    journal.stage = stage;
    if (code != 0) journal.lastCode = code;
    std::string error;
    if (!WriteJournal(DataFolder(), journal, error))
        wxLogVerbose("Update: the journal record could not be written: %s", error);
}

void UpdateEngine::CloseJournal(int code) {
    if (!journalOpen || journalForeign) return;
    journal.open = false;
    journal.stage = kJournalDone;
    journal.lastCode = code;
    std::string error;
    if (!WriteJournal(DataFolder(), journal, error))
        wxLogVerbose("Update: the journal record could not be closed: %s", error);
    journalOpen = false;
}

// Every setting read into a backup file, before 0xFC.
bool UpdateEngine::WriteBackup() {
    FillBackup(backup);
    if (backup.settings.values.empty()) {
        backupError = "the model keeps no settings";
        return false;
    }
    std::string error;
    wxString path;
    // Backups an unfinished update still needs are never pruned.
    if (!SaveBackup(backup, DataFolder(), path, error, timing.backupsKept,
                    JournaledBackups(DataFolder()))) {
        backupError = error;
        return false;
    }
    backupPath = path;
    return true;
}

void UpdateEngine::FillBackup(SettingsBackup& into) {
    into = SettingsBackup();
    const ProductEntry* product = FindProduct(device.productId);
    into.model = product != nullptr ? product->model : "";
    into.productId = device.productId;
    into.serial = wxString(device.serialNumber).ToStdString();
    into.firmware = driver->GetVersionText().utf8_string();
    if (into.firmware.empty()) into.firmware = FieldText(device.versionText).ToStdString();
    into.time = UtcTimeText();
    if (saveOnlyPath.empty() && !restoreMode)
        if (const FirmwareImage* image = PackageImage(imageIndex)) into.image = image->name;
    into.takenBefore = restoreMode             ? kTakenBeforeRestore
                       : !saveOnlyPath.empty() ? kTakenBeforeSave
                                               : kTakenBeforeUpdate;
    if (restoreMode) into.restoring = wxFileName(backupPath).GetFullName().utf8_string();
    if (!driver->ExportStore(into.settings)) into.settings = StoreSnapshot();
}
