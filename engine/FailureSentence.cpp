// The end of a failed run: where the device was seen (19), the sentence that
// says so, and the one thing that finishes the update.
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

// Once the device may have left its firmware, the failure says where it was
// seen; another unit under its serial is not looked at.
bool UpdateEngine::WantsLook() const {
    return !looked && burnStarted && result != kFailIdentityChanged;
}

void UpdateEngine::LookAtDevice() {
    if (stageFirstTick) {
        stageFirstTick = false;
        const bool runningLink = driver != nullptr && (!bootLoaderMode || returned);
        const std::string serial = journalOpen ? journal.serial
                                   : returned  ? wxString(returnedDevice.serialNumber).utf8_string()
                                   : bootLoaderMode ? std::string()
                                                    : wxString(device.serialNumber).utf8_string();
        look.Begin(serial, device.productId, runningLink ? driver : nullptr);
        return;
    }
    if (!look.Step()) return;
    looked = true;
    state = UpdateState::Failure;
}

// What the look saw, as a sentence ("" when no look was made).
wxString UpdateEngine::WhereSentence() const {
    const DeviceStanding& seen = look.Seen();
    const auto shortName = [](const std::string& version) {
        wchar_t text[7];
        ShortVersion(version.c_str(), text);
        return wxString(text);
    };
    switch (seen.where) {
    case DeviceStanding::Where::NotLooked: return wxString();
    case DeviceStanding::Where::Absent: return _("It is not on the bus: plug it back in.");
    case DeviceStanding::Where::BootLoader: return _("It waits in its boot loader.");
    case DeviceStanding::Where::SeveralBootLoaders:
        return wxString::Format(_("%u devices of this model wait in their boot loader: unplug "
                                  "all but this one."),
                                seen.bootLoaders);
    case DeviceStanding::Where::Running: break;
    }
    if (seen.firmware.size() < kVersionTextLength)
        return _("It runs its firmware but did not tell which.");
    const FirmwareImage* image = PackageImage(imageIndex);
    const std::string listed = FieldText(device.versionText).utf8_string();
    const std::string old = !journal.oldFirmware.empty() ? journal.oldFirmware
                            : !backup.firmware.empty()   ? backup.firmware
                                                         : listed;
    if (image != nullptr && SameFirmwareText(seen.firmware, image->name))
        return wxString::Format(_("It runs the new firmware %s."), shortName(seen.firmware));
    if (SameFirmwareText(seen.firmware, old))
        return wxString::Format(_("It still runs its old firmware %s."), shortName(seen.firmware));
    return wxString::Format(_("It runs the firmware %s."), wxString::FromUTF8(seen.firmware));
}

bool UpdateEngine::Failure() {
    wxLogVerbose("Update failed: Code (%d), %zu settings refused", result, write.Refused().size());
    state = UpdateState::Idle;
    modelLock.Release();
    const auto join = [](const auto& items) {
        wxString list;
        for (const auto& d : items) list += (list.empty() ? "" : ", ") + wxString::Format("%s", d);
        return list;
    };
    const unsigned refused = unsigned(write.Refused().size());
    wxString advice = restoreMode ? RestoreFailureAdvice(result, restoreLoaded, refused)
                                  : FailureAdvice(result, burnStarted || journalOpen, refused);
    // Where the device was seen replaces what the stage alone would guess.
    if (looked) {
        const wxString cause = TransferFailureCause(result);
        advice = (cause.empty() ? advice : cause) + " " + WhereSentence();
    }
    if ((result == kFailDeviceBusy || result == kFailModelBusy) && !lockHolder.empty())
        advice =
            wxString::Format(_("In use by %s."), wxString::FromUTF8(lockHolder)) + " " + advice;
    if (result == kFailLockUnusable) advice = LockFailureAdvice(lockHolder);
    // While the record is open the finish sentence names the backup.
    const wxString backupNote = journalOpen ? wxString() : " (" + backupPath + ")";
    if (result == kFailSettingsDiffer) {
        advice = wxString::Format(_("Settings differ after the update (id/element): %s."),
                                  join(differences)) +
                 " " + advice + backupNote;
    } else if (result == kFailSettingsNotRead) {
        advice =
            wxString::Format(_("Settings not sent whole (id/element): %s."), join(differences)) +
            " " + advice;
    } else if (result == kFailSettingsNotWritten) {
        advice = wxString::Format(_("Settings refused (id/element): %s."), join(write.Refused())) +
                 " " + advice + backupNote;
        if (!differences.empty())
            advice += " " + wxString::Format(_("Settings differ after the update "
                                               "(id/element): %s."),
                                             join(differences));
    } else if (result == kUpdatedNotCarried) {
        std::vector<std::string> ids;
        for (int id : notCarriedIds) ids.push_back(std::to_string(id));
        advice = FailureAdvice(result, burnStarted, unsigned(ids.size())) + ": " + join(ids) +
                 ". " +
                 _("The firmware and every other setting were verified; the backup file "
                   "keeps these values.") +
                 backupNote;
    }
    if ((result == kFailBackupNotWritten || result == kFailBackupRefused) && !backupError.empty())
        advice += " (" + wxString(backupError) + ")";
    EndRecord(advice);
    RecordHistory(result, _("Code (") + wxString::Format("%d", result) + ") " + advice);
    observer.OnFailed(result, advice);
    return false;
}

// "Its settings are saved in FILE. To finish the update: ACTION."
wxString UpdateEngine::FinishSentence() {
    UnfinishedUpdate unfinished;
    unfinished.journaled = journalOpen;
    unfinished.serial =
        journalOpen ? wxString::FromUTF8(journal.serial) : wxString(device.serialNumber);
    if (const FirmwareImage* image = PackageImage(imageIndex)) unfinished.image = image->name;
    if (journalOpen && !journal.image.empty()) unfinished.image = wxString::FromUTF8(journal.image);
    const wxString action = observer.HowToFinish(unfinished);
    if (journalOpen && !journalForeign && journal.stage == kJournalRestore) {
        const wxString restored = wxString::FromUTF8(journal.backup);
        if (beforeRestorePath.empty())
            return wxString::Format(_("The backup being restored is %s. To finish the restore: "
                                      "%s."),
                                    restored, action);
        return wxString::Format(_("The backup being restored is %s; the settings the device had "
                                  "before are saved in %s. To finish the restore: %s."),
                                restored, beforeRestorePath, action);
    }
    const wxString saved = journalOpen ? wxString::FromUTF8(journal.backup) : backupPath;
    if (saved.empty()) return wxString::Format(_("To finish the update: %s."), action);
    return wxString::Format(_("Its settings are saved in %s. To finish the update: %s."), saved,
                            action);
}
