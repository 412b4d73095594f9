// The update's state machine: one state per tick, on the owner's thread. This
// file holds the dispatch, the plans and the end of a run; the steps live in
// their own files (ReadStage, WriteStage, VerifyStage, TransferStage,
// ReturnChecks), as do the run's records (RunRecords) and the failure's
// sentence (FailureSentence).
//
//  1 access start     2 access request    3 access answer    4 read settings
//  5 write settings   6 idle / end        7 select image     8 await burn
//  9 start burn      10 await reboot     11 success         12 failure
// 13 await answers   14 check firmware  15 verify settings  16 compare settings
// 17 verify name    18 check identity
//
// A device running its firmware goes 1 2 3 4 13 7 9 8 10 1 2 3 18 14 5 15 13
// 16 (17) 11 6; one already in its boot loader 7 9 8 10 14 11 6 (10: until the
// device that was in the boot loader is back running its firmware).
//
// What keeps a device safe, on top of the device protocol's steps:
//  - nothing is burnt unless every setting asked for has arrived (13), the
//    image is whole (7), and no other device of the model waits in its boot
//    loader under the same identity (7): the boot link could open that one;
//  - requests still queued from the read never reach the new firmware, and
//    answers arriving after the burn do not change what was read (9);
//  - success needs the device back with the image that was sent (14), from
//    the boot loader too, and every setting written back (5); a short drop
//    while writing is waited out;
//  - the waits for the answers that decide (the session, the version text
//    after the burn, the verify) ask again with growing pauses up to the
//    device's long bound: a slow device is no failure;
//  - a running device whose firmware is not known is not updated (Begin);
//  - every setting read goes to a backup file before 0xFC (9): without it
//    nothing is burnt; after the write-back the settings are read again (15,
//    13) and must equal the backup (16); the device name (3), which the
//    write-back leaves out, is written when it differs (17);
//  - a value the model's settings cannot hold is not written back (5): it
//    stays in the backup and is reported;
//  - with the backup, an open journal record goes to the disk before 0xFC (9);
//    its stage moves on with the update and it is closed only after the
//    verify: a killed program leaves the record open, and whoever starts next
//    finishes the update from it. Every failure after 0xFC names the backup
//    and the front end's way to finish.
//  - no other program instance talks to the device (its serial lock, from
//    construction) or has a device of the model in its boot loader (the boot
//    identity's lock, from 7 until the device is back or the update ended);
//  - the device back under its serial number after the burn, and after every
//    drop while writing, must send the identity block and IMEI it sent before
//    the burn (18), or nothing more is written to it.
#include "engine/UpdateEngine.h"
#include "engine/UpdateEngineParts.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <wx/filename.h>
#include <wx/intl.h>

#include "common/Products.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/IdentityTexts.h"
#include "drivers/Messages.h"
#include "drivers/Models.h"
#include "engine/AnswerWait.h"
#include "engine/UpdateHistory.h"
#include "link/EventInbox.h"
#include "link/LinkEvents.h"
#include "log/DiagnosticLog.h"
#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"

namespace {
// The device poll: version text, IMEI, identity block, GSM, GPS and radio-module
// versions; the driver turns each answer into its text.
constexpr uint8_t kPollCommands[] = {msg::kRequestVersionText, msg::kRequestImei,
                                     msg::kRequestIdentity,    msg::kRequestGsmVersion,
                                     msg::kRequestGpsVersion,  msg::kRequestRadioModule};
constexpr int kPollSteps = sizeof kPollCommands;
// The step after which the firmware name has been asked for long enough to
// decide whether the firmware keeps settings.
constexpr int kDecideStep = 3;

}  // namespace

// ---- Events -----------------------------------------------------------------

void ShortenWaits(UpdateTiming& timing) {
    // Every driver link: the device's acknowledgement is awaited 300 ms.
    CommunicationThread::Timing link;
    link.settleMs = 20;
    link.reopenMs = 20;
    link.ackWaitMs = 300;
    timing.driver.linkTiming = link;
    BurnerThread::Timing burner;
    burner.stepMs = 20;
    burner.bootPolls = 250;  // 5 s for the boot loader's USB device
    burner.markerProbes = 15;
    burner.probePauseMs = 20;
    burner.lineWaitMs = 400;
    burner.takeoverPauseMs = 50;
    timing.driver.burnerTiming = burner;
    timing.rebootTicks = 1000;  // at least 10 s for the device to come back
    // ... and as long for the answers that are asked again with growing pauses.
    timing.accessTicks = 1000;
    timing.verifyAnswerTicks = 1000;
    timing.firmwareCheckLongTicks = 1000;
    timing.rebootPauseMs = 50;
    timing.endSessionPauseMs = 20;
    timing.disconnectPauseMs = 50;
    timing.lookTicks = 100;
}

wxString UpdateObserver::HowToFinish(const UnfinishedUpdate& update) {
    return update.journaled ? _("select it in the list and choose Finish update")
                            : _("select it in the list and choose its image");
}

UpdateEngine::UpdateEngine(const DeviceInfo& info, UpdateObserver& observer,
                           const UpdateTiming& timing, IdentityTexts* identityTexts)
    : device(info),
      observer(observer),
      timing(timing),
      inbox(new Inbox),
      look(timing.lookTicks),
      identity(timing.identityTicks),
      access(timing.accessTicks, timing.accessResendTicks),
      write(timing.writeDropTicks, timing.writeSilenceRetries),
      deviceReturn(timing.rebootTicks),
      firmware(timing.firmwareCheckTicks, timing.firmwareCheckLongTicks),
      compare(std::max(timing.readAnswerTicks / 2, 1),
              std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)),
      identityCapture(new IdentityCapture(identityTexts)),
      modelLock(timing.lockFolder, timing.modelLockWaitMs) {
    imageIndex = device.imageIndex;
    bootLoaderMode = RunsBootLoader(device);
    // The device poll decides this from the running firmware's name; until it
    // gets that far, the name the device list read decides.
    settingsSupported = FirmwareKeepsSettings(FieldText(device.versionText));
    // Another instance talking to the device would take this one's
    // acknowledgements and answers for its own: then the device is not opened.
    if (!bootLoaderMode) {
        const std::string name = SerialLockName(device.serialNumber);
        const auto outcome = serialLock.TryTake(timing.lockFolder, name, &lockHolder);
        if (outcome != platform::ProcessLock::Outcome::Taken) {
            wxLogVerbose("Update: %s is in use by %s", FieldText(device.serialNumber),
                         wxString::FromUTF8(lockHolder));
            // Without its lock nothing keeps another instance off the device.
            deviceBusy = outcome == platform::ProcessLock::Outcome::HeldElsewhere;
            lockUnusable = !deviceBusy;
            return;
        }
        lockHolder.clear();
    }
    // 4 kvd01, 7 kvd03, 8 kvd04, 9 kvd04_92, 10 kvd04_93, 11 kvd05_94, 12
    // kvd05_D2; no driver for any other product. The driver's link starts now.
    driver =
        CreateUpdateDriver(device.productId, inbox.get(), device, bootLoaderMode, timing.driver);
    if (driver != nullptr) driver->SetIdentityTexts(identityCapture.get());
}

UpdateEngine::~UpdateEngine() {
    if (driver != nullptr && !bootLoaderMode && driver->IsConnected()) {
        driver->EndSession();
        platform::SleepMs(timing.endSessionPauseMs);
    }
    // Stops the driver's link and any transfer; after this no thread posts
    // here any more. Events still queued release their payloads with the inbox.
    delete driver;
    driver = nullptr;
}

wxEvtHandler& UpdateEngine::EventSink() { return *inbox; }

void UpdateEngine::SetWakeUp(std::function<void()> wake) { inbox->SetWake(std::move(wake)); }

void UpdateEngine::WaitForEvents(uint32_t ms) { inbox->Wait(ms); }

void UpdateEngine::DispatchEvents() {
    // A handler that lets the GUI run (BeforePause) must not handle the next
    // events inside the current one.
    if (dispatching) return;
    dispatching = true;
    Inbox::Item item;
    while (inbox->Take(item)) {
        if (item.type == EVT_LINK_MESSAGE) {
            OnLinkMessage(item.payload, item.value);
            item.payload = nullptr;
        } else if (item.type == EVT_LINK_RESULT) {
            OnLinkResult(item.value);
        } else if (item.type == EVT_BURN_PROGRESS) {
            OnBurnProgress(item.value);
        } else if (item.type == EVT_LINK_CONNECTED) {
            OnLinkConnected();
        } else if (item.type == EVT_LINK_DISCONNECTED) {
            OnLinkDisconnected();
        }
        // The boot loader's answers go to the transfer thread, not here.
        delete[] item.payload;
    }
    dispatching = false;
}

void UpdateEngine::OnLinkResult(int value) {
    // A failure already decided keeps its code: a transfer's late result
    // (its thread let finish) does not replace it.
    if (state == UpdateState::Failure || state == UpdateState::LookAtDevice) return;
    result = value;
}

void UpdateEngine::OnBurnProgress(int value) {
    observer.OnProgress(UpdateStage::Burn, std::clamp(value, 0, 100), 100);
}

void UpdateEngine::OnLinkMessage(uint8_t* message, int length) {
    if (message != nullptr && length > 0) NoteIdentity(message, length);
    if (driver != nullptr && message != nullptr && length > 0)
        driver->HandleMessage(message, length);
    delete[] message;
}

void UpdateEngine::OnLinkConnected() {
    // No poll towards a boot loader, once the device is back after the burn, or
    // while the boot loader's own link comes and goes during the burn.
    if (driver == nullptr || bootLoaderMode || phase == UpdatePhase::DeviceBack ||
        state == UpdateState::AwaitBurn)
        return;
    pollStep = 1;
    observer.SchedulePoll(timing.firstPollMs);
}

void UpdateEngine::OnLinkDisconnected() {
    if (driver != nullptr && (phase == UpdatePhase::Started || phase == UpdatePhase::DeviceBack)) {
        // The device is restarting: give it time to come back before the next
        // step looks at the link.
        observer.BeforePause();
        platform::SleepMs(timing.disconnectPauseMs);
    }
    observer.SchedulePoll(-1);
}

// ---- Device poll ------------------------------------------------------------

// A command the device does not acknowledge ends the poll; the owner keeps
// ticking without anything happening until the link drops.
int UpdateEngine::Poll() {
    if (pollStep >= 1 && pollStep <= kPollSteps && driver != nullptr) {
        const uint8_t command = kPollCommands[pollStep - 1];
        if (driver->SendMessage(&command, 1) != 0) {
            pollStep = 0;
        } else {
            if (pollStep == kDecideStep) DecideSettingsSupport();
            ++pollStep;
        }
    }
    // Past the last command the poll is over.
    return pollStep <= kPollSteps ? timing.pollMs : -1;
}

void UpdateEngine::DecideSettingsSupport() {
    // The firmware name the driver took from the answer to command 13. While
    // it is still unknown the earlier decision (from the device list's
    // version text) stands.
    const char letter = CurrentVariantLetter();
    if (letter == 0) return;
    settingsSupported = letter != 'N';
    observer.OnSettingsSupport(settingsSupported);
}

// ---- The update -------------------------------------------------------------

int UpdateEngine::Begin() {
    if (state != UpdateState::Idle) return -1;
    const FirmwareImage* image = PackageImage(imageIndex);
    wxLogVerbose("Update of product %u serial %s%s: %s -> %s", unsigned(device.productId),
                 FieldText(device.serialNumber), bootLoaderMode ? " (boot loader)" : "",
                 FieldText(device.versionText), image ? image->name : "(no image)");
    phase = UpdatePhase::Started;
    beganAt = std::chrono::steady_clock::now();
    if (deviceBusy || lockUnusable) {
        Fail(deviceBusy ? kFailDeviceBusy : kFailLockUnusable);
        return timing.firstStepMs;
    }
    // Without a driver the image cannot be selected: state 7 reports it.
    const bool update = !restoreMode && saveOnlyPath.empty() && kind != UpdateKind::Recover;
    if (update && driver != nullptr && !bootLoaderMode && !FirmwareKnown()) {
        // Without the firmware's name no image can be told to fit: nothing is
        // read, nothing is written.
        Fail(kFailFirmwareUnknown);
        return timing.firstStepMs;
    }
    // The device that comes back from the boot loader is the running device
    // of the model that was not on the bus before.
    if (bootLoaderMode) deviceReturn.NoteRunning(device.productId);
    if (kind == UpdateKind::Update && bootLoaderMode) kind = UpdateKind::BootLoader;
    if (restoreMode) kind = UpdateKind::Restore;
    if (!saveOnlyPath.empty()) kind = UpdateKind::Save;
    // An update's settings are skipped when the poll finds a firmware that
    // keeps none (SkippedStep); recover writes what its record kept.
    const bool settings = kind != UpdateKind::Recover || !journal.backup.empty();
    plan.Set(PlanOf(kind, settings, bootLoaderMode));
    if (driver == nullptr) {
        state = UpdateState::SelectImage;
        observer.OnStageStarted(UpdateStage::Burn);
        return timing.firstStepMs;
    }
    NextStep();
    return timing.firstStepMs;
}

int UpdateEngine::Step() { return RunStep() ? timing.stepMs : -1; }

bool UpdateEngine::RunStep() {
    // A stop request: at once before 0xFC; a transfer is let finish; after it
    // every step is a safe point (the journal is open, the backup written).
    if (stopRequested && state != UpdateState::Idle && state != UpdateState::Success &&
        state != UpdateState::Failure && state != UpdateState::AwaitBurn) {
        stopRequested = false;
        wxLogVerbose("Update: stopped on request in state %d", int(state));
        Fail(kFailStopped);
        if (!burnStarted && !journalOpen) phase = UpdatePhase::Idle;
    }
    // Only the image states cope without a driver; they report the failure.
    if (driver == nullptr && state != UpdateState::Idle && state != UpdateState::SelectImage &&
        state != UpdateState::Success && state != UpdateState::Failure &&
        state != UpdateState::LookAtDevice)
        Fail(kFailImageRefused);
    switch (state) {
    case UpdateState::AccessStart:
        access.Begin(*driver);
        state = UpdateState::AccessRequest;
        return true;
    case UpdateState::AccessRequest:
        access.Request(*driver);
        state = UpdateState::AccessAnswer;
        return true;
    case UpdateState::AccessAnswer: AccessAnswer(); return true;
    case UpdateState::ReadSettings: ReadSettings(); return true;
    case UpdateState::WriteSettings: WriteSettings(); return true;
    case UpdateState::Idle: IdleEnd(); return false;
    case UpdateState::SelectImage: SelectImage(); return true;
    case UpdateState::AwaitBurn: AwaitBurn(); return true;
    case UpdateState::StartBurn: StartBurn(); return true;
    case UpdateState::AwaitReboot:
        if (bootLoaderMode)
            AwaitReturn();
        else
            AwaitReboot();
        return true;
    case UpdateState::Success: Success(); return true;
    case UpdateState::Failure:
        if (WantsLook()) {
            EnterState(UpdateState::LookAtDevice);
            return true;
        }
        return Failure();
    case UpdateState::LookAtDevice: LookAtDevice(); return true;
    case UpdateState::AwaitAnswers: AwaitAnswers(); return true;
    case UpdateState::CheckFirmware: CheckFirmware(); return true;
    case UpdateState::VerifySettings: ReadSettings(); return true;
    case UpdateState::CompareSettings: CompareSettings(); return true;
    case UpdateState::VerifyName: VerifyName(); return true;
    case UpdateState::CheckIdentity: CheckIdentity(); return true;
    }
    return false;
}

void UpdateEngine::EnterState(UpdateState newState) {
    state = newState;
    stageFirstTick = true;
}

void UpdateEngine::Fail(int code) {
    result = code;
    state = UpdateState::Failure;
}

// ---- The plan ---------------------------------------------------------------

void UpdateEngine::NextStep() {
    PlanStep next = plan.Advance();
    while (SkippedStep(next)) next = plan.Advance();
    EnterStep(next);
}

// An update of a firmware that keeps no settings reads and writes none: the
// device poll decides that, possibly once the update has begun.
bool UpdateEngine::SkippedStep(PlanStep s) const {
    return kind == UpdateKind::Update && !settingsSupported &&
           (s == PlanStep::Read || s == PlanStep::Write || s == PlanStep::Verify);
}

// Each step starts with its first state; the stage the user sees starts with it.
void UpdateEngine::EnterStep(PlanStep next) {
    step = next;
    wxLogVerbose("Update: %s", PlanStepName(next));
    switch (next) {
    case PlanStep::Session: state = UpdateState::AccessStart; return;
    case PlanStep::Read:
        observer.OnStageStarted(UpdateStage::Read);
        EnterState(UpdateState::ReadSettings);
        return;
    case PlanStep::Keep:
        if (kind == UpdateKind::Save)
            SaveToFile();
        else
            StartRestoreWrite();
        return;
    case PlanStep::Identity: EnterState(UpdateState::CheckIdentity); return;
    case PlanStep::Look:
    case PlanStep::Firmware: EnterState(UpdateState::CheckFirmware); return;
    case PlanStep::Transfer:
        verifying = false;
        observer.OnStageStarted(UpdateStage::Burn);
        state = UpdateState::SelectImage;
        return;
    case PlanStep::Return:
        state = UpdateState::AwaitReboot;
        deviceReturn.Begin();
        observer.OnStageStarted(UpdateStage::Reboot);
        return;
    case PlanStep::Write:
        if (kind == UpdateKind::Recover && !LoadRecordBackup()) return;
        if (kind != UpdateKind::Restore) JournalStage(kJournalWrite);
        observer.OnStageStarted(UpdateStage::Write);
        EnterState(UpdateState::WriteSettings);
        return;
    case PlanStep::Verify: StartVerify(); return;
    case PlanStep::NotStarted: Fail(kFailNewFirmwareNotStarted); return;
    case PlanStep::Done: state = UpdateState::Success; return;
    }
}


namespace {
std::vector<uint8_t> BytesOfHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return {};
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes.size() == identity::kBlockSize ? bytes : std::vector<uint8_t>();
}

int ImageNamed(const std::string& name) {
    for (unsigned i = 0; i < kFirmwareImageCount; ++i)
        if (name == kFirmwarePackage[i].name) return static_cast<int>(i);
    return -1;
}
}  // namespace

bool UpdateEngine::SetRecover(const JournalRecord& record, std::string* error) {
    std::string why;
    SettingsBackup kept;
    // A boot loader's image is the one chosen for it (the record's preselected).
    const int image = bootLoaderMode && imageIndex >= 0 ? imageIndex : ImageNamed(record.image);
    if (state != UpdateState::Idle || phase != UpdatePhase::Idle)
        why = "the update has begun";
    else if (record.damaged)
        why =
            "its journal record is damaged, so where the update stopped is not known; the "
            "newest backup of the device is " +
            (record.backup.empty() ? "none" : record.backup) + ": restore that backup to it";
    else if (!record.open)
        why = "the update of " + record.serial + " is finished: nothing to finish";
    else if (driver == nullptr || record.productId != device.productId)
        why = "the record is of a " + record.model + ", the device is another model";
    else if (!bootLoaderMode && wxString(device.serialNumber).utf8_string() != record.serial)
        why = "the record is of the device " + record.serial;
    else if (image < 0 && record.stage != kJournalRestore)
        why = "the package has no image " + record.image;
    else if (!record.backup.empty() &&
             !LoadBackupFile(wxString::FromUTF8(record.backup), kept, why))
        why = "the backup " + record.backup + " cannot be read: " + why;
    if (why.empty() && record.stage == kJournalRestore) {
        // A restore that did not end: no firmware changed; its backup is written
        // again, whole, and verified.
        if (LoadBackupFile(wxString::FromUTF8(record.backup), kept, why))
            return SetRestore(kept, wxString::FromUTF8(record.backup), error);
        why = "the backup " + record.backup + " cannot be read: " + why;
    }
    if (!why.empty()) {
        if (error != nullptr) *error = why;
        return false;
    }
    kind = UpdateKind::Recover;
    journal = record;
    journalOpen = true;
    backup = kept;
    backupPath = wxString::FromUTF8(record.backup);
    imageIndex = image;
    // Who the device must be: the record's, whatever answers now.
    identity.ExpectRecord(BytesOfHex(record.identityBlock), record.imei);
    return true;
}

// ---- After a failure: where the device stands -------------------------------


void UpdateEngine::AccessAnswer() {
    const auto ask = [this](wxString& password) { return observer.OnPasswordNeeded(password); };
    switch (access.Answer(*driver, ask)) {
    case SessionAccess::Next::Wait: return;
    case SessionAccess::Next::Resend: state = UpdateState::AccessRequest; return;
    case SessionAccess::Next::Restart: state = UpdateState::AccessStart; return;
    case SessionAccess::Next::Ended:
        // Before the burn nothing has changed on the device: end quietly. After
        // it, the settings read before the burn would be lost without a word.
        if (phase == UpdatePhase::DeviceBack && settingsSupported)
            Fail(kFailNoSessionAfterBurn);
        else
            state = UpdateState::Idle;
        return;
    case SessionAccess::Next::Granted:
        if (resumeWrite) {
            // Back after a drop while writing: is it the device written to
            // before? Then the write goes on where it stopped.
            resumeWrite = false;
            resumeAfterIdentity = true;
            EnterState(UpdateState::CheckIdentity);
            return;
        }
        NextStep();
        return;
    }
}


void UpdateEngine::IdleEnd() {
    phase = UpdatePhase::Idle;
    observer.OnEnded();
}


void UpdateEngine::Success() {
    // Values left unwritten are not a success: the device lacks them.
    if (!notCarriedIds.empty()) {
        Fail(kUpdatedNotCarried);
        return;
    }
    wxLogVerbose("Update: done");
    state = UpdateState::Idle;
    succeeded = true;
    CloseJournal();
    modelLock.Release();
    RecordHistory(0, kind == UpdateKind::Save ? _("Settings saved") : _("Update Ok!"));
    observer.OnSucceeded();
}


wxString UpdateEngine::DataFolder() const {
    return timing.dataFolder.empty() ? DefaultDataFolder() : timing.dataFolder;
}

bool UpdateEngine::SetRestore(const SettingsBackup& from, const wxString& path,
                              std::string* error) {
    std::string why;
    if (state != UpdateState::Idle || phase != UpdatePhase::Idle)
        why = "the update has begun";
    else if (driver == nullptr || bootLoaderMode)
        why = "the device does not run its firmware";
    else if (from.productId != device.productId)
        why = "the backup is of a " + from.model + ", the device is another model";
    else
        BackupIsWhole(from, why);  // everything or nothing
    if (!why.empty()) {
        if (error != nullptr) *error = why;
        return false;
    }
    backup = from;
    backupPath = path;
    restoreMode = true;
    // The restore of the backup an unfinished update (or restore) left: it
    // finishes that one, and its verify closes the record. An open record
    // that names another backup is left alone: it still says what finishes
    // the device, so a failure of this restore points to it.
    JournalRecord open;
    if (ReadJournal(DataFolder(), wxString(device.serialNumber).utf8_string(), open) && open.open) {
        journal = open;
        journalOpen = true;
        journalForeign = open.backup.empty() ||
                         !wxFileName(wxString::FromUTF8(open.backup)).SameAs(wxFileName(path));
    }
    return true;
}
