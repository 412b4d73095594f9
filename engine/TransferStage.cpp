// The transfer: the image chosen and checked (7), the backup and the record
// before 0xFC (9), the stream (8), and the wait for the device back (10).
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

void UpdateEngine::SelectImage() {
    const FirmwareImage* image = PackageImage(imageIndex);
    if (driver == nullptr || image == nullptr || !driver->SelectFirmware(image)) {
        Fail(kFailImageRefused);
        return;
    }
    // Both wait here a tick at a time, or end the update.
    if (!TakeModelLock() || !IdentityKnownBeforeBurn()) return;
    // Checked whole before the device leaves its firmware: a bad line found
    // in the middle of the stream would leave it in its boot loader.
    if (!CheckImageText(image->text, image->size)) {
        Fail(kFailImageDamaged);
        return;
    }
    // A boot loader has nothing but the model's identity: with a second one
    // on the bus the boot link could open the wrong device.
    const unsigned waiting = CountBootLoaders(device.productId);
    if (bootLoaderMode ? waiting > 1 : waiting > 0) {
        wxLogVerbose("Update: %u boot loaders of product %u on the bus", waiting,
                     unsigned(device.productId));
        Fail(kFailOtherBootLoader);
        return;
    }
    state = UpdateState::StartBurn;
}

void UpdateEngine::StartBurn() {
    if (!bootLoaderMode) {
        // Read requests still queued must not reach the new firmware, and
        // late answers must not change what was read.
        driver->DiscardQueuedMessages();
        driver->FreezeStore(true);
        // No backup, no burn: the device keeps its firmware and settings. Nor
        // without the journal record that names the backup. Recover has both:
        // the record's backup is the truth, never what the device holds now.
        std::string error;
        if (kind == UpdateKind::Recover) {
            JournalStage(kJournalBurn);
        } else if ((settingsSupported && !WriteBackup()) || !OpenJournal(kJournalBurn, error)) {
            if (!error.empty()) backupError = error;
            result = kFailBackupNotWritten;
            state = UpdateState::Failure;
            phase = UpdatePhase::Idle;
            return;
        }
    }
    burnStarted = true;
    result = driver->StartBurner();
    if (result == kBurnOk) {
        // The transfer's outcome arrives later as EVT_LINK_RESULT.
        result = 0;
        state = UpdateState::AwaitBurn;
    } else {
        state = UpdateState::Failure;
    }
}

void UpdateEngine::AwaitBurn() {
    if (result == 0) return;
    observer.OnStageDone(UpdateStage::Burn);
    if (result == kBurnOk) JournalStage(kJournalReboot);
    if (result != kBurnOk) {
        state = UpdateState::Failure;
        return;
    }
    // The transfer's end is no proof (the last answer may have been lost with
    // a link that dropped): success needs the device back with the image,
    // from the boot loader too.
    NextStep();
}

void UpdateEngine::AwaitReboot() {
    switch (deviceReturn.Reconnect(*driver)) {
    case DeviceReturn::Next::Wait: return;
    case DeviceReturn::Next::TimedOut: Fail(kFailNoReboot); return;
    case DeviceReturn::Next::Back:
        // Let the new firmware settle before the session request.
        BackInFirmware();
        platform::SleepMs(timing.rebootPauseMs);
        NextStep();
        return;
    }
}

// Back in its firmware: the model's boot loader is free for others.
void UpdateEngine::BackInFirmware() {
    modelLock.Release();
    phase = UpdatePhase::DeviceBack;
    observer.OnStageDone(UpdateStage::Reboot);
}

// The boot identity of the model is this update's from here until the device
// is back in its firmware or the update ends. While another instance holds
// it, the update waits a tick at a time (bounded), having said so once.
bool UpdateEngine::TakeModelLock() {
    const ModelLockWait::Next next = modelLock.Take(device.productId);
    switch (next) {
    case ModelLockWait::Next::Taken: return true;
    case ModelLockWait::Next::Waiting: return false;
    case ModelLockWait::Next::WaitBegins: {
        const wxString holder = wxString::FromUTF8(modelLock.Holder());
        wxLogVerbose("Update: %s holds the boot identity of product %u", holder,
                     unsigned(device.productId));
        observer.OnNotice(wxString::Format(
            _("%s is updating another device of this model; this update waits until it is "
              "done."),
            holder));
        observer.OnModelBusy(modelLock.Holder());
        return false;
    }
    case ModelLockWait::Next::TimedOut:
    case ModelLockWait::Next::Unusable:
        // Without it another instance could have a unit of the model in its
        // boot loader at the same time: nothing is burnt.
        lockHolder = modelLock.Holder();
        Fail(next == ModelLockWait::Next::Unusable ? kFailLockUnusable : kFailModelBusy);
        return false;
    }
    return false;
}

// Who the device is, as it says before the burn: what it says after the
// reboot must be the same. Asked again here when the poll did not get it.
bool UpdateEngine::IdentityKnownBeforeBurn() {
    if (bootLoaderMode || identity.KnownBefore()) return true;
    if (identity.BeforeOverdue(*driver, timing.readAnswerTicks)) {
        wxLogVerbose("Update: the device never sent its identity block");
        Fail(kFailSettingsNotRead);
        phase = UpdatePhase::Idle;
    }
    return false;
}

// A device updated from its boot loader comes back under a serial number of
// its own, which the boot loader could not tell: once the boot loader has
// left the bus, a running device of the model that was not there when the
// update began is the one. It gets a driver of its own, and its version text
// decides (14). Looked for every few ticks: each look enumerates the bus.
void UpdateEngine::AwaitReturn() {
    if (returned) {
        switch (deviceReturn.Reconnect(*driver)) {
        case DeviceReturn::Next::Wait: return;
        case DeviceReturn::Next::TimedOut: Fail(kFailNoReboot); return;
        case DeviceReturn::Next::Back:
            wxLogVerbose("Update: %ls is back", returnedDevice.serialNumber);
            BackInFirmware();
            NextStep();
            return;
        }
    }
    std::wstring back;
    switch (deviceReturn.Appeared(device.productId, back)) {
    case DeviceReturn::Next::Wait: return;
    case DeviceReturn::Next::TimedOut: Fail(kFailNoReboot); return;
    case DeviceReturn::Next::Back: break;
    }
    if (TakeReturned(back)) OpenReturned(back);
}

// Recover: the boot loader cannot tell whose it is; the device it starts must
// be the one the record names, or nothing is written to it. Its settings go
// back in this run: no other instance may talk to it meanwhile (one that lists
// it holds its lock for a moment only).
bool UpdateEngine::TakeReturned(const std::wstring& back) {
    if (kind != UpdateKind::Recover) return true;
    if (wxString(back).utf8_string() != journal.serial) {
        wxLogVerbose("Update: %ls came back, not %s", back.c_str(), journal.serial);
        Fail(kFailIdentityChanged);
        return false;
    }
    const auto taken = serialLock.TakeWithin(timing.lockFolder, SerialLockName(back.c_str()),
                                             timing.deviceLockWaitMs, &lockHolder);
    if (taken != platform::ProcessLock::Outcome::Taken) {
        Fail(taken == platform::ProcessLock::Outcome::HeldElsewhere ? kFailDeviceBusy
                                                                    : kFailLockUnusable);
        return false;
    }
    lockHolder.clear();
    return true;
}

// The boot loader's driver (its transfer done, its link gone) makes room for
// one of the running device that came back; no poll and no session run on it.
void UpdateEngine::OpenReturned(const std::wstring& back) {
    returnedDevice = device;
    CopyWideField(returnedDevice.serialNumber, back.c_str(), kMaxSerialChars);
    returnedDevice.serialValue = LeadingDecimalValue(returnedDevice.serialNumber);
    CopyWideField(returnedDevice.versionText, L"");
    CopyWideField(returnedDevice.firmwareVersion, kNoVersion);
    returned = true;
    delete driver;
    driver =
        CreateUpdateDriver(device.productId, inbox.get(), returnedDevice, false, timing.driver);
    if (driver == nullptr) {
        Fail(kFailImageRefused);
        return;
    }
    driver->SetIdentityTexts(identityCapture.get());
}
