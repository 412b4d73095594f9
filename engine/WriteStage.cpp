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
        idNext = kWriteFirstId;
        element = 0;
        unacknowledged.clear();
        refusedWrites.clear();
        silentRetries = 0;
        dropTicks = 0;
        // A value the model's settings cannot hold is not written: whatever
        // the store has for it would be a default over the device's value.
        notCarriedIds.clear();
        for (const auto& [id, answer] : backup.settings.notCarried) {
            if (id < static_cast<int>(kWriteFirstId) || id > static_cast<int>(kWriteLastId))
                continue;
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
        total = PendingToWrite();
        observer.OnProgress(UpdateStage::Write, 0, static_cast<int>(std::max(total, 1u)));
        return;
    }
    // A device that restarts or a USB hiccup is waited out for a while; then
    // the session is opened again and the stage goes on where it stopped.
    if (!driver->IsConnected()) {
        if (dropTicks == 0) wxLogVerbose("Update: the link dropped while writing settings");
        if (++dropTicks > timing.writeDropTicks) Fail(kFailLinkLost);
        return;
    }
    if (dropTicks > 0) {
        dropTicks = 0;
        resumeWrite = true;
        state = UpdateState::AccessStart;
        return;
    }
    if (idNext <= kWriteLastId) {
        WriteOnePair();
        return;
    }
    if (!RetryUnacknowledged()) return;
    observer.OnStageDone(UpdateStage::Write);
    // Refused writes do not stop the verify: the name is written there too,
    // and the end reports them together.
    NextStep();
}

// Sends the write of (id, element) from the store: 0 when acknowledged.
int UpdateEngine::WriteEntry(int id, int el) {
    return driver->ElementCount(id) > 0 ? driver->WriteElement(id, el)
                                        : driver->WriteParameter(id);
}

// One (id, element) pair per tick.
void UpdateEngine::WriteOnePair() {
    const int n = driver->ElementCount(static_cast<int>(idNext));
    const int id = static_cast<int>(idNext);
    const int el = static_cast<int>(element);
    if (driver->IsPending(id, el)) {
        const int rc = WriteEntry(id, el);
        // Lost with the link: written again once the device is back.
        if (rc != 0 && !driver->IsConnected()) return;
        if (rc != 0) {
            // The device may have taken it while its acknowledgements were
            // silent: sent again after the pass, the verify decides. Its
            // copies still in the link would hold up every later write.
            wxLogVerbose("Update: writing setting %u (%u) was not acknowledged", idNext, element);
            unacknowledged.emplace_back(id, el);
            driver->DiscardQueuedMessages();
        }
        driver->ClearPending(id, el);
    }
    if (n <= 0 || element + 1 >= static_cast<unsigned>(n)) {
        ++idNext;
        element = 0;
    } else {
        ++element;
    }
    // Answers that arrive late may add pending entries; progress never runs
    // backwards past 0 or beyond its range.
    const unsigned pending = PendingToWrite();
    const unsigned done = pending > total ? 0 : total - pending;
    const unsigned range = std::max(total, 1u);
    observer.OnProgress(UpdateStage::Write, static_cast<int>(std::min(done, range)),
                        static_cast<int>(range));
}

// The writes the pass could not get acknowledged, one per tick; true when
// none is left. Acknowledged now: done. Not acknowledged while the device
// acknowledges a harmless request right after: it answers but does not take
// this write (refused, reported at the end). Acknowledging nothing at all:
// the device is silent; the write stays for a later tick, at most
// writeSilenceRetries such ticks in a row. The link sends one message at a
// time and repeats it until acknowledged: what was not acknowledged is
// dropped from it before the next message.
bool UpdateEngine::RetryUnacknowledged() {
    if (unacknowledged.empty()) return true;
    const auto [id, el] = unacknowledged.front();
    if (WriteEntry(id, el) == 0) {
        unacknowledged.erase(unacknowledged.begin());
        silentRetries = 0;
        return unacknowledged.empty();
    }
    if (!driver->IsConnected()) return false;  // waited out above, then sent again
    driver->DiscardQueuedMessages();
    if (driver->RequestVersionText() == 0) {
        wxLogVerbose("Update: the device does not take setting %d (%d)", id, el);
        refusedWrites.push_back(EntryName(*driver, id, el));
        unacknowledged.erase(unacknowledged.begin());
        silentRetries = 0;
        return unacknowledged.empty();
    }
    if (!driver->IsConnected()) return false;
    driver->DiscardQueuedMessages();
    if (++silentRetries > timing.writeSilenceRetries) {
        wxLogVerbose("Update: the device acknowledges nothing while settings are written");
        Fail(kFailLinkLost);
    }
    return false;
}

// Entries the write stage will write: the read marks others (3, 203) too.
unsigned UpdateEngine::PendingToWrite() {
    unsigned count = 0;
    for (unsigned id = kWriteFirstId; id <= kWriteLastId; ++id) {
        const int n = std::max(driver->ElementCount(static_cast<int>(id)), 1);
        for (int el = 0; el < n; ++el)
            if (driver->IsPending(static_cast<int>(id), el)) ++count;
    }
    return count;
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
