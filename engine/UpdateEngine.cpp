// The update's state machine: one state per tick, on the owner's thread.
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

#include <algorithm>
#include <chrono>
#include <cstring>

#include <wx/filename.h>
#include <wx/intl.h>

#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "drivers/Models.h"
#include "link/EventInbox.h"
#include "link/LinkEvents.h"
#include "devices/DeviceScan.h"
#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"
#include "log/DiagnosticLog.h"
#include "common/Products.h"
#include "drivers/IdentityTexts.h"
#include "engine/AnswerWait.h"
#include "engine/UpdateHistory.h"

namespace {
// The settings the device is asked for (msg::kReadRanges), one per tick after
// the stage's first tick.
constexpr unsigned kReadFirstId = msg::kReadRanges[0].first;
// The id after which the second range starts.
constexpr unsigned kReadFirstRangeLast = msg::kReadRanges[0].last - 1;
constexpr unsigned kReadSecondId = msg::kReadRanges[1].first;
// The id after which reading ends.
constexpr unsigned kReadSecondRangeLast = msg::kReadRanges[1].last - 1;
constexpr int kReadTicks = 143;
// The settings written back: every pending entry of msg::kWriteRange.
constexpr unsigned kWriteFirstId = msg::kWriteRange.first;
constexpr unsigned kWriteLastId = msg::kWriteRange.last;
// The device name: read with the settings, outside the write-back, verified.
constexpr int kNameId = msg::kDeviceName;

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

// Link and transfer threads queue here; the owner's thread takes the events out.
class UpdateEngine::Inbox : public EventInbox {};

// Passes the identity texts on to whoever shows them and keeps the IMEI for the
// journal. Called on the owner's thread (from HandleMessage).
class UpdateEngine::IdentityCapture : public IdentityTexts {
public:
    explicit IdentityCapture(IdentityTexts* shown) : shown(shown) {}
    void SetIdentityText(IdentityField field, const wxString& text) override {
        if (field == IdentityField::Imei) imei = text;
        if (shown != nullptr) shown->SetIdentityText(field, text);
    }
    IdentityTexts* shown;
    wxString imei;
};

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
      access(timing.accessTicks, timing.accessResendTicks),
      identityCapture(new IdentityCapture(identityTexts)) {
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
    driver = CreateUpdateDriver(device.productId, inbox.get(), device, bootLoaderMode,
                                timing.driver);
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

void UpdateEngine::OnLinkResult(int value) { result = value; }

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
    if (driver != nullptr &&
        (phase == UpdatePhase::Started || phase == UpdatePhase::DeviceBack)) {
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
    state = (bootLoaderMode || driver == nullptr) ? UpdateState::SelectImage
                                                  : UpdateState::AccessStart;
    const bool update = !restoreMode && saveOnlyPath.empty();
    if (update && driver != nullptr && !bootLoaderMode && !FirmwareKnown()) {
        // Without the firmware's name no image can be told to fit: nothing is
        // read, nothing is written.
        Fail(kFailFirmwareUnknown);
        return timing.firstStepMs;
    }
    // The device that comes back from the boot loader is the running device
    // of the model that was not on the bus before.
    if (bootLoaderMode) runningBefore = RunningSerials(device.productId);
    if (state == UpdateState::SelectImage) observer.OnStageStarted(UpdateStage::Burn);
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
        state != UpdateState::Success && state != UpdateState::Failure)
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
    case UpdateState::Failure: return Failure();
    case UpdateState::AwaitAnswers: AwaitAnswers(); return true;
    case UpdateState::CheckFirmware: CheckFirmware(); return true;
    case UpdateState::VerifySettings: ReadSettings(); return true;
    case UpdateState::CompareSettings: CompareSettings(); return true;
    case UpdateState::VerifyName: VerifyName(); return true;
    case UpdateState::CheckIdentity: CheckIdentity(); return true;
    }
    return false;
}

void UpdateEngine::EnterStage(UpdateState newState) {
    state = newState;
    stageFirstTick = true;
}

void UpdateEngine::Fail(int code) {
    result = code;
    state = UpdateState::Failure;
}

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
        if (restoreMode && !restoreLoaded) {
            // What the device has now is read first, into a backup of its own.
            observer.OnStageStarted(UpdateStage::Read);
            EnterStage(UpdateState::ReadSettings);
            return;
        }
        if (phase == UpdatePhase::DeviceBack) {
            // Back after the burn, or after a drop while writing (then it goes
            // on where it stopped): first, is it the device read before?
            afterIdentity = resumeWrite ? UpdateState::WriteSettings : UpdateState::CheckFirmware;
            resumeWrite = false;
            EnterStage(UpdateState::CheckIdentity);
        } else if (settingsSupported) {
            observer.OnStageStarted(UpdateStage::Read);
            EnterStage(UpdateState::ReadSettings);
        } else {
            observer.OnStageStarted(UpdateStage::Burn);
            state = UpdateState::SelectImage;
        }
        return;
    }
}

void UpdateEngine::ReadSettings() {
    bool allAsked = false;
    if (stageFirstTick) {
        stageFirstTick = false;
        idNext = kReadFirstId;
        readRange = 0;
        tickCount = 0;
        lastPercent = 0;
        driver->ClearAnswered();
    } else {
        // Unacknowledged requests are not reported; the stage goes on.
        driver->RequestParameter(static_cast<uint8_t>(idNext));
        if (readRange == 0) {
            if (idNext > kReadFirstRangeLast) {
                idNext = kReadSecondId;
                readRange = 1;
            } else {
                ++idNext;
            }
        } else if (idNext > kReadSecondRangeLast) {
            allAsked = true;
        } else {
            ++idNext;
        }
    }
    ++tickCount;
    const int percent = std::min(tickCount * 100 / kReadTicks, 100);
    if (percent != lastPercent) {
        lastPercent = percent;
        observer.OnProgress(verifying ? UpdateStage::Verify : UpdateStage::Read, percent, 100);
    }
    if (allAsked) {
        state = UpdateState::AwaitAnswers;
        waitTicks = 0;
    }
    if (!driver->IsConnected()) {
        result = kFailLinkLost;
        state = UpdateState::Failure;
        if (!verifying) phase = UpdatePhase::Idle;
    }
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
    if (backupPath.empty())
        EndVerify();
    else
        StartVerify();
}

// Sends the write of (id, element) from the store: 0 when acknowledged.
int UpdateEngine::WriteEntry(int id, int el) {
    return driver->ElementCount(id) > 0 ? driver->WriteElement(id, el)
                                        : driver->WriteParameter(id);
}

std::string UpdateEngine::EntryName(int id, int el) {
    return driver->ElementCount(id) > 0 ? std::to_string(id) + "/" + std::to_string(el)
                                        : std::to_string(id);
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
        refusedWrites.push_back(EntryName(id, el));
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

void UpdateEngine::IdleEnd() {
    phase = UpdatePhase::Idle;
    observer.OnEnded();
}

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
        // without the journal record that names the backup.
        std::string error;
        if ((settingsSupported && !WriteBackup()) || !OpenJournal(kJournalBurn, error)) {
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
    state = UpdateState::AwaitReboot;
    rebootTicks = timing.rebootTicks;
    observer.OnStageStarted(UpdateStage::Reboot);
}

void UpdateEngine::AwaitReboot() {
    if (driver->IsConnected()) {
        // Back in its firmware: the model's boot loader is free for others.
        modelLock.Release();
        phase = UpdatePhase::DeviceBack;
        state = UpdateState::AccessStart;
        observer.OnStageDone(UpdateStage::Reboot);
        // Let the new firmware settle before the session request.
        platform::SleepMs(timing.rebootPauseMs);
        return;
    }
    if (rebootTicks <= 0)
        Fail(kFailNoReboot);
    else
        --rebootTicks;
}

// The boot identity of the model is this update's from here until the device
// is back in its firmware or the update ends. While another instance holds
// it, the update waits a tick at a time (bounded), having said so once.
bool UpdateEngine::TakeModelLock() {
    if (modelLock.Held()) return true;
    std::string holder;
    switch (modelLock.TryTake(timing.lockFolder, BootIdentityLockName(device.productId), &holder)) {
    case platform::ProcessLock::Outcome::Taken:
        if (modelLockWaiting) wxLogVerbose("Update: the other update of the model has ended");
        return true;
    case platform::ProcessLock::Outcome::Failed:
        // Without it another instance could have a unit of the model in its
        // boot loader at the same time: nothing is burnt.
        lockHolder = holder;
        Fail(kFailLockUnusable);
        return false;
    case platform::ProcessLock::Outcome::HeldElsewhere:
        break;
    }
    const uint32_t now = platform::TickCount();
    if (!modelLockWaiting) {
        modelLockWaiting = true;
        modelLockDeadline = now + timing.modelLockWaitMs;
        wxLogVerbose("Update: %s holds the boot identity of product %u", wxString::FromUTF8(holder),
                     unsigned(device.productId));
        observer.OnNotice(wxString::Format(
            _("%s is updating another device of this model; this update waits until it is "
              "done."),
            wxString::FromUTF8(holder)));
        observer.OnModelBusy(holder);
    } else if (platform::TickPassed(now, modelLockDeadline)) {
        lockHolder = holder;
        Fail(kFailModelBusy);
    }
    return false;
}

// Who the device is, as it says before the burn: what it says after the
// reboot must be the same. Asked again here when the poll did not get it.
bool UpdateEngine::IdentityKnownBeforeBurn() {
    if (bootLoaderMode || !identityBefore.empty()) return true;
    if (identityAskTicks++ == 0) {
        driver->RequestImei();
        driver->RequestIdentityBlock();
    } else if (identityAskTicks > timing.readAnswerTicks) {
        wxLogVerbose("Update: the device never sent its identity block");
        Fail(kFailSettingsNotRead);
        phase = UpdatePhase::Idle;
    }
    return false;
}

// Identity block and IMEI answers, kept apart for before and after the burn.
void UpdateEngine::NoteIdentity(const uint8_t* m, int length) {
    const bool after = burnStarted || phase == UpdatePhase::DeviceBack;
    if (m[0] == msg::kIdentityBlock && length >= 1 + identity::kBlockSize)
        (after ? identityAfter : identityBefore).assign(m + 1, m + 1 + identity::kBlockSize);
    else if (m[0] == msg::kImei)
        (after ? imeiAfter : imeiBefore) = identity::ImeiText(m, length).utf8_string();
}

// The device under this serial number after the burn or a drop must be the one
// read before: another unit given this one's serial number, or a swapped
// device, gets nothing more. A mismatch stops at once; silence stops too.
void UpdateEngine::CheckIdentity() {
    const auto goOn = [this] {
        if (afterIdentity == UpdateState::WriteSettings)
            state = UpdateState::WriteSettings;  // where it stopped
        else
            EnterStage(afterIdentity);
    };
    if (stageFirstTick) {
        stageFirstTick = false;
        waitTicks = 0;
        identityAfter.clear();
        imeiAfter.clear();
        if (identityBefore.empty()) {
            // A restore of a device that never sent it: nothing to compare with.
            wxLogVerbose("Update: no identity block from before to compare with");
            goOn();
            return;
        }
        if (!imeiBefore.empty()) driver->RequestImei();
        driver->RequestIdentityBlock();
        return;
    }
    const bool blockDiffers = !identityAfter.empty() && identityAfter != identityBefore;
    const bool imeiDiffers = !imeiBefore.empty() && !imeiAfter.empty() && imeiAfter != imeiBefore;
    if (blockDiffers || imeiDiffers) {
        wxLogVerbose("Update: the device back is another one (%s differs)",
                     blockDiffers ? "identity block" : "IMEI");
        Fail(kFailIdentityChanged);
        return;
    }
    if (!identityAfter.empty() && (imeiBefore.empty() || !imeiAfter.empty())) {
        goOn();
        return;
    }
    ++waitTicks;
    if (waitTicks == timing.identityTicks / 2) {
        if (!imeiBefore.empty() && imeiAfter.empty()) driver->RequestImei();
        if (identityAfter.empty()) driver->RequestIdentityBlock();
    }
    if (waitTicks > timing.identityTicks) {
        wxLogVerbose("Update: the device back did not send its identity");
        Fail(driver->IsConnected() ? kFailIdentityChanged : kFailLinkLost);
    }
}

// A device updated from its boot loader comes back under a serial number of
// its own, which the boot loader could not tell: once the boot loader has
// left the bus, a running device of the model that was not there when the
// update began is the one. It gets a driver of its own, and its version text
// decides (14). Looked for every few ticks: each look enumerates the bus.
void UpdateEngine::AwaitReturn() {
    constexpr int kLookEveryTicks = 20;
    if (rebootTicks <= 0) {
        Fail(kFailNoReboot);
        return;
    }
    --rebootTicks;
    if (returned) {
        if (!driver->IsConnected()) return;
        wxLogVerbose("Update: %ls is back", returnedDevice.serialNumber);
        observer.OnStageDone(UpdateStage::Reboot);
        EnterStage(UpdateState::CheckFirmware);
        return;
    }
    if (rebootTicks % kLookEveryTicks != 0 || CountBootLoaders(device.productId) > 0) return;
    const std::vector<std::wstring> now = RunningSerials(device.productId);
    const auto isNew = [this](const std::wstring& serial) {
        return std::find(runningBefore.begin(), runningBefore.end(), serial) ==
               runningBefore.end();
    };
    const auto back = std::find_if(now.begin(), now.end(), isNew);
    if (back == now.end()) return;
    returnedDevice = device;
    CopyWideField(returnedDevice.serialNumber, back->c_str(), kMaxSerialChars);
    returnedDevice.serialValue = LeadingDecimalValue(returnedDevice.serialNumber);
    CopyWideField(returnedDevice.versionText, L"");
    CopyWideField(returnedDevice.firmwareVersion, kNoVersion);
    returned = true;
    // The boot loader's driver (its transfer done, its link gone) makes room
    // for one of the running device; no poll and no session run on it.
    delete driver;
    driver = CreateUpdateDriver(device.productId, inbox.get(), returnedDevice, false,
                                timing.driver);
    if (driver == nullptr) {
        Fail(kFailImageRefused);
        return;
    }
    driver->SetIdentityTexts(identityCapture.get());
}

bool UpdateEngine::FirmwareKnown() const { return !FieldText(device.versionText).empty(); }

void UpdateEngine::AwaitAnswers() {
    if (!driver->IsConnected()) {
        result = kFailLinkLost;
        state = UpdateState::Failure;
        if (!verifying) phase = UpdatePhase::Idle;
        return;
    }
    ++waitTicks;
    // Before the burn, halfway through the wait, the settings still missing are
    // asked once more. In the verify the settings are on the device already: a
    // slow one is asked again with growing pauses rather than failed.
    const bool askAgain = verifying
                              ? AskAgainAt(waitTicks, std::max(timing.readAnswerTicks / 2, 1))
                              : waitTicks == timing.readAnswerTicks / 2;
    const std::vector<std::string> missing = MissingAnswers(askAgain);
    if (verifying) {
        if (missing.empty() ||
            waitTicks > std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)) {
            // What did not come back is a difference of its own; the rest is
            // compared, and the name still written.
            notSentBack = missing;
            driver->FreezeStore(true);
            state = UpdateState::CompareSettings;
        }
        return;
    }
    if (missing.empty() && !saveOnlyPath.empty()) {
        // Only the settings were asked for: into the file the user named.
        observer.OnStageDone(UpdateStage::Read);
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
        state = UpdateState::Success;
        return;
    }
    if (missing.empty() && restoreMode) {
        StartRestoreWrite();
        return;
    }
    if (missing.empty()) {
        observer.OnStageDone(UpdateStage::Read);
        observer.OnStageStarted(UpdateStage::Burn);
        state = UpdateState::SelectImage;
    } else if (waitTicks > timing.readAnswerTicks) {
        // Nothing was burnt: the device keeps its firmware and its settings.
        wxLogVerbose("Update: %zu settings never arrived", missing.size());
        differences = missing;
        result = kFailSettingsNotRead;
        state = UpdateState::Failure;
        phase = UpdatePhase::Idle;
    }
}

// Every (id, element) a complete read brings that has not arrived whole,
// "id" or "id/element" each; with askAgain each id that misses any is asked
// for once more.
std::vector<std::string> UpdateEngine::MissingAnswers(bool askAgain) {
    std::vector<std::string> missing;
    for (unsigned id = kReadFirstId; id <= kReadSecondRangeLast + 1; ++id) {
        if (id == kReadFirstRangeLast + 2) id = kReadSecondId;
        const int n = driver->ExpectedElements(static_cast<int>(id));
        bool any = false;
        for (int e = 0; e < n; ++e) {
            if (driver->Answered(static_cast<int>(id), e)) continue;
            any = true;
            missing.push_back(EntryName(static_cast<int>(id), e));
        }
        if (any && askAgain) driver->RequestParameter(static_cast<uint8_t>(id));
    }
    return missing;
}

// The device is back after the burn: it must run what was sent before any
// setting goes to it.
void UpdateEngine::CheckFirmware() {
    if (stageFirstTick) {
        stageFirstTick = false;
        waitTicks = 0;
        ClearVersionText();
        driver->RequestVersionText();
        return;
    }
    // Bytes the conversion cannot take come back as characters of their own,
    // never as ASCII: the image name matches only the text the device sent.
    const std::string version = driver->GetVersionText().utf8_string();
    const FirmwareImage* image = PackageImage(imageIndex);
    if (!version.empty() && image != nullptr) {
        const bool same = version.compare(0, kVersionTextLength, image->name,
                                          kVersionTextLength) == 0;
        wxLogVerbose("Update: the device is back with %s", version.c_str());
        if (same)
            AfterFirmwareCheck();
        else
            Fail(kFailWrongFirmware);
        return;
    }
    // A device that runs the image but answers late is asked again, with
    // growing pauses, before the check gives up.
    ++waitTicks;
    if (waitTicks > std::max(timing.firmwareCheckLongTicks, timing.firmwareCheckTicks)) {
        wxLogVerbose("Update: the device never told its firmware after the burn");
        Fail(kFailFirmwareUnknown);
        return;
    }
    if (AskAgainAt(waitTicks, timing.firmwareCheckTicks)) driver->RequestVersionText();
}

void UpdateEngine::AfterFirmwareCheck() {
    if (bootLoaderMode) {
        // Nothing was read from a boot loader, so nothing is written back here;
        // ReturnedDevice() names the device for whoever holds its settings.
        state = UpdateState::Success;
        return;
    }
    if (settingsSupported) {
        JournalStage(kJournalWrite);
        observer.OnStageStarted(UpdateStage::Write);
        EnterStage(UpdateState::WriteSettings);
    } else {
        state = UpdateState::Success;
    }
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
    // From a boot loader only the firmware went in: the settings still wait
    // in the backup the record names.
    if (!bootLoaderMode) CloseJournal();
    modelLock.Release();
    RecordHistory(0, _("Update Ok!"));
    observer.OnSucceeded();
}

bool UpdateEngine::Failure() {
    wxLogVerbose("Update failed: Code (%d), %zu settings refused", result, refusedWrites.size());
    state = UpdateState::Idle;
    modelLock.Release();
    const auto join = [](const auto& items) {
        wxString list;
        for (const auto& d : items) list += (list.empty() ? "" : ", ") + wxString::Format("%s", d);
        return list;
    };
    const unsigned refused = unsigned(refusedWrites.size());
    wxString advice = restoreMode ? RestoreFailureAdvice(result, restoreLoaded, refused)
                                  : FailureAdvice(result, burnStarted || journalOpen, refused);
    if ((result == kFailDeviceBusy || result == kFailModelBusy) && !lockHolder.empty())
        advice = wxString::Format(_("In use by %s."), wxString::FromUTF8(lockHolder)) + " " +
                 advice;
    if (result == kFailLockUnusable) advice = LockFailureAdvice(lockHolder);
    // While the record is open the finish sentence names the backup.
    const wxString backupNote = journalOpen ? wxString() : " (" + backupPath + ")";
    if (result == kFailSettingsDiffer) {
        advice = wxString::Format(_("Settings differ after the update (id/element): %s."),
                                  join(differences)) +
                 " " + advice + backupNote;
    } else if (result == kFailSettingsNotRead) {
        advice = wxString::Format(_("Settings not sent whole (id/element): %s."),
                                  join(differences)) + " " + advice;
    } else if (result == kFailSettingsNotWritten) {
        advice = wxString::Format(_("Settings refused (id/element): %s."), join(refusedWrites)) +
                 " " + advice + backupNote;
        if (!differences.empty())
            advice += " " + wxString::Format(_("Settings differ after the update "
                                               "(id/element): %s."), join(differences));
    } else if (result == kUpdatedNotCarried) {
        std::vector<std::string> ids;
        for (int id : notCarriedIds) ids.push_back(std::to_string(id));
        advice = FailureAdvice(result, burnStarted, unsigned(ids.size())) + ": " + join(ids) +
                 ". " + _("The firmware and every other setting were verified; the backup file "
                          "keeps these values.") + backupNote;
    }
    if ((result == kFailBackupNotWritten || result == kFailBackupRefused) && !backupError.empty())
        advice += " (" + wxString(backupError) + ")";
    if (journalOpen || (bootLoaderMode && burnStarted)) {
        advice += " " + FinishSentence();
        JournalStage(std::string(journal.stage), result);
    }
    RecordHistory(result, _("Code (") + wxString::Format("%d", result) + ") " + advice);
    observer.OnFailed(result, advice);
    return false;
}

// One line of the update history per update that ended with a result.
void UpdateEngine::RecordHistory(int code, const wxString& text) {
    HistoryRecord r;
    r.time = UtcTimeText();
    r.kind = restoreMode ? "restore" : !saveOnlyPath.empty() ? "save" : "update";
    const ProductEntry* product = FindProduct(device.productId);
    r.model = product != nullptr ? product->model : "";
    r.serial = wxString(device.serialNumber).ToStdString();
    r.oldFirmware = !backup.firmware.empty() ? backup.firmware
                                             : FieldText(device.versionText).ToStdString();
    if (const FirmwareImage* image = PackageImage(imageIndex)) r.newFirmware = image->name;
    if (restoreMode) r.oldFirmware = r.newFirmware = FieldText(device.versionText).ToStdString();
    r.code = code;
    r.text = text.utf8_string();
    r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - beganAt)
                       .count();
    r.backup = backupPath.utf8_string();
    AppendHistory(DataFolder(), r);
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
    if (ReadJournal(DataFolder(), wxString(device.serialNumber).utf8_string(), open) &&
        open.open) {
        journal = open;
        journalOpen = true;
        journalForeign = open.backup.empty() ||
                         !wxFileName(wxString::FromUTF8(open.backup)).SameAs(wxFileName(path));
    }
    return true;
}

void UpdateEngine::SetJournal(const JournalRecord& record) {
    if (state != UpdateState::Idle || !record.open) return;
    journal = record;
    journalOpen = true;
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

void UpdateEngine::CloseJournal() {
    if (!journalOpen || journalForeign) return;
    journal.open = false;
    journal.stage = kJournalDone;
    journal.lastCode = 0;
    std::string error;
    if (!WriteJournal(DataFolder(), journal, error))
        wxLogVerbose("Update: the journal record could not be closed: %s", error);
    journalOpen = false;
}

// "Its settings are saved in FILE. To finish the update: ACTION."
wxString UpdateEngine::FinishSentence() {
    UnfinishedUpdate unfinished;
    unfinished.journaled = journalOpen;
    unfinished.serial = journalOpen ? wxString::FromUTF8(journal.serial)
                                    : wxString(device.serialNumber);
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
    if (!driver->ExportStore(into.settings)) into.settings = StoreSnapshot();
}

// A restore, once every setting of the device has arrived: they go to a
// backup of their own, the journal record is written open, and only then is
// the first of the backup's settings sent. Nothing is written without both.
void UpdateEngine::StartRestoreWrite() {
    observer.OnStageDone(UpdateStage::Read);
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
    if (!SaveBackup(current, DataFolder(), path, error, timing.backupsKept,
                    JournaledBackups(DataFolder()), kBeforeRestore)) {
        nothingWritten(kFailBackupNotWritten, error);
        return;
    }
    beforeRestorePath = path;
    wxLogVerbose("Restore: the settings before it saved in %s", path);
    if (!driver->ImportStore(backup.settings, error)) {
        nothingWritten(kFailBackupRefused, error);
        return;
    }
    if (!journalOpen && !OpenJournal(kJournalRestore, error)) {
        nothingWritten(kFailBackupNotWritten, error);
        return;
    }
    restoreLoaded = true;
    phase = UpdatePhase::DeviceBack;
    observer.OnStageStarted(UpdateStage::Write);
    EnterStage(UpdateState::WriteSettings);
}

// After the write-back: the read stage once more, into an empty store.
void UpdateEngine::StartVerify() {
    // A restore's record keeps its stage: recover finishes it as a restore.
    if (journal.stage != kJournalRestore) JournalStage(kJournalVerify);
    verifying = true;
    observer.OnStageStarted(UpdateStage::Verify);
    driver->FreezeStore(false);
    driver->ResetStore();
    EnterStage(UpdateState::VerifySettings);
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
        const std::string name = EntryName(id, el);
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
    EnterStage(UpdateState::VerifyName);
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
    if (!refusedWrites.empty()) {
        Fail(kFailSettingsNotWritten);
        return;
    }
    if (!differences.empty()) {
        Fail(kFailSettingsDiffer);
        return;
    }
    observer.OnProgress(UpdateStage::Verify, 100, 100);
    observer.OnStageDone(UpdateStage::Verify);
    state = UpdateState::Success;
}
