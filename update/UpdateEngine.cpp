// The update's state machine: one state per tick, on the owner's thread.
//
//  1 access start     2 access request    3 access answer    4 read settings
//  5 write settings   6 idle / end        7 select image     8 await burn
//  9 start burn      10 await reboot     11 success         12 failure
// 13 await answers   14 check firmware  15 verify settings  16 compare settings
// 17 verify name
//
// A device running its firmware goes 1 2 3 4 13 7 9 8 10 1 2 3 14 5 15 13 16
// (17) 11 6; one already in its boot loader 7 9 8 10 14 11 6 (10: until the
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
//    stays in the backup and is reported.
#include "update/UpdateEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <wx/intl.h>

#include "devices/DeviceRecord.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "drivers/Models.h"
#include "link/LinkEvents.h"
#include "devices/DeviceScan.h"
#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"
#include "log/DiagnosticLog.h"
#include "common/Products.h"
#include "update/AnswerWait.h"
#include "update/UpdateHistory.h"

namespace {
// The settings the device is asked for: ids 3 to 60, then 120 to 203, one per
// tick after the stage's first tick.
constexpr unsigned kReadFirstId = 3;
constexpr unsigned kReadFirstRangeLast = 59;    // the id after which the second range starts
constexpr unsigned kReadSecondId = 120;
constexpr unsigned kReadSecondRangeLast = 202;  // the id after which reading ends
constexpr int kReadTicks = 143;
// The settings written back: every pending entry of ids 4 to 202.
constexpr unsigned kWriteFirstId = 4;
constexpr unsigned kWriteLastId = 202;
// The device name: read in stage 1, outside the write-back, verified.
constexpr int kNameId = 3;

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
class UpdateEngine::Inbox : public wxEvtHandler {
public:
    struct Item {
        wxEventType type;
        int value;
        uint8_t* payload;  // message copy, owned by whoever takes the item
    };

    void QueueEvent(wxEvent* event) override {
        Item item{event->GetEventType(), 0, nullptr};
        void* data = nullptr;
        if (ReadLinkEvent(*event, item.value, data)) item.payload = static_cast<uint8_t*>(data);
        delete event;
        std::function<void()> wakeCopy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(item);
            wakeCopy = wake;
        }
        arrived.notify_all();
        if (wakeCopy) wakeCopy();
    }

    bool Take(Item& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return false;
        out = items.front();
        items.pop_front();
        return true;
    }

    void Wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !items.empty(); });
    }

    void SetWake(std::function<void()> w) {
        std::lock_guard<std::mutex> lock(mutex);
        wake = std::move(w);
    }

    ~Inbox() override {
        Item item;
        while (Take(item)) delete[] item.payload;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Item> items;
    std::function<void()> wake;
};

UpdateEngine::UpdateEngine(const DeviceInfo& info, UpdateObserver& observer,
                           const UpdateTiming& timing, IdentityTexts* identityTexts)
    : device(info),
      observer(observer),
      timing(timing),
      inbox(new Inbox),
      identityTexts(identityTexts),
      access(timing.accessTicks, timing.accessResendTicks) {
    imageIndex = device.imageIndex;
    bootLoaderMode = RunsBootLoader(device);
    // The device poll decides this from the running firmware's name; until it
    // gets that far, the name the device list read decides.
    settingsSupported = FirmwareKeepsSettings(FieldText(device.versionText));
    // 4 kvd01, 7 kvd03, 8 kvd04, 9 kvd04_92, 10 kvd04_93, 11 kvd05_94, 12
    // kvd05_D2; no driver for any other product. The driver's link starts now.
    driver = CreateUpdateDriver(device.productId, inbox.get(), device, bootLoaderMode,
                                timing.driver);
    if (driver != nullptr) driver->SetIdentityTexts(identityTexts);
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
    if (driver != nullptr && message != nullptr && length > 0) driver->HandleMessage(message, length);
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
    case UpdateState::Idle: return IdleEnd();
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
            // The backup's values and marks take the place of a read.
            std::string error;
            if (!driver->ImportStore(backup.settings, error)) {
                backupError = error;
                Fail(kFailBackupRefused);
                return;
            }
            restoreLoaded = true;
            phase = UpdatePhase::DeviceBack;
            observer.OnStageStarted(UpdateStage::Write);
            EnterStage(UpdateState::WriteSettings);
            return;
        }
        if (phase == UpdatePhase::DeviceBack) {
            if (resumeWrite) {
                // Back after a drop while writing: go on where it stopped.
                resumeWrite = false;
                state = UpdateState::WriteSettings;
            } else {
                EnterStage(UpdateState::CheckFirmware);
            }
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
        writeFailures = 0;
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
    if (idNext <= kWriteLastId) WriteOnePair();
    if (idNext > kWriteLastId) {
        if (writeFailures > 0) {
            Fail(kFailSettingsNotWritten);
            return;
        }
        observer.OnStageDone(UpdateStage::Write);
        if (backupPath.empty())
            state = UpdateState::Success;
        else
            StartVerify();
    }
}

// One (id, element) pair per tick.
void UpdateEngine::WriteOnePair() {
    const int n = driver->ElementCount(static_cast<int>(idNext));
    const int id = static_cast<int>(idNext);
    const int el = static_cast<int>(element);
    if (driver->IsPending(id, el)) {
        const int rc = n > 0 ? driver->WriteElement(id, el) : driver->WriteParameter(id);
        // Lost with the link: written again once the device is back.
        if (rc != 0 && !driver->IsConnected()) return;
        if (rc != 0) {
            wxLogVerbose("Update: writing setting %u (%u) was not acknowledged", idNext, element);
            ++writeFailures;
            observer.OnWriteFailed(idNext);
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

bool UpdateEngine::IdleEnd() {
    phase = UpdatePhase::Idle;
    observer.OnEnded();
    return false;
}

void UpdateEngine::SelectImage() {
    const FirmwareImage* image = PackageImage(imageIndex);
    if (driver == nullptr || image == nullptr || !driver->SelectFirmware(image)) {
        Fail(kFailImageRefused);
        return;
    }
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
        // No backup, no burn: the device keeps its firmware and settings.
        if (settingsSupported && !WriteBackup()) {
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
    driver->SetIdentityTexts(identityTexts);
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
    // Halfway through the wait, the settings still missing are asked once more.
    const bool askAgain = waitTicks == timing.readAnswerTicks / 2;
    if (verifying) {
        // The settings are on the device already: a slow one is asked again
        // with growing pauses rather than failed.
        const unsigned missing =
            MissingAnswers(AskAgainAt(waitTicks, std::max(timing.readAnswerTicks / 2, 1)));
        if (missing == 0) {
            driver->FreezeStore(true);
            state = UpdateState::CompareSettings;
        } else if (waitTicks > std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)) {
            differences.assign(1, std::to_string(missing) + " settings not sent back");
            result = kFailSettingsDiffer;
            state = UpdateState::Failure;
        }
        return;
    }
    if (MissingAnswers(askAgain) == 0 && !saveOnlyPath.empty()) {
        // Only the settings were asked for: into the file the user named.
        observer.OnStageDone(UpdateStage::Read);
        driver->FreezeStore(true);
        FillBackup();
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
    if (MissingAnswers(askAgain) == 0) {
        observer.OnStageDone(UpdateStage::Read);
        observer.OnStageStarted(UpdateStage::Burn);
        state = UpdateState::SelectImage;
    } else if (waitTicks > timing.readAnswerTicks) {
        // Nothing was burnt: the device keeps its firmware and its settings.
        wxLogVerbose("Update: %u settings never arrived", MissingAnswers(false));
        result = kFailSettingsNotRead;
        state = UpdateState::Failure;
        phase = UpdatePhase::Idle;
    }
}

unsigned UpdateEngine::MissingAnswers(bool askAgain) {
    unsigned missing = 0;
    for (unsigned id = kReadFirstId; id <= kReadSecondRangeLast + 1; ++id) {
        if (id == kReadFirstRangeLast + 2) id = kReadSecondId;
        if (!driver->ExpectsAnswer(static_cast<int>(id)) || driver->Answered(static_cast<int>(id)))
            continue;
        ++missing;
        if (askAgain) driver->RequestParameter(static_cast<uint8_t>(id));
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
    char version[identity::kVersionTextSize] = {};
    {
        wxCriticalSectionLocker lock(g_identificationLock);
        std::memcpy(version, g_identification.versionText, sizeof version);
    }
    version[sizeof version - 1] = '\0';
    const FirmwareImage* image = PackageImage(imageIndex);
    if (version[0] != '\0' && image != nullptr) {
        const bool same = std::strncmp(version, image->name, kVersionTextLength) == 0 &&
                          std::strlen(version) >= kVersionTextLength;
        wxLogVerbose("Update: the device is back with %s", version);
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
        observer.OnStageStarted(UpdateStage::Write);
        EnterStage(UpdateState::WriteSettings);
    } else {
        state = UpdateState::Success;
    }
}

void UpdateEngine::Success() {
    wxLogVerbose("Update: done");
    state = UpdateState::Idle;
    succeeded = true;
    RecordHistory(0, _("Update Ok!"));
    observer.OnSucceeded();
}

bool UpdateEngine::Failure() {
    wxLogVerbose("Update failed: Code (%d), %u settings refused", result, writeFailures);
    state = UpdateState::Idle;
    wxString advice = FailureAdvice(result, burnStarted, writeFailures);
    if (result == kFailSettingsDiffer) {
        wxString list;
        for (const std::string& d : differences) list += (list.empty() ? "" : ", ") + wxString(d);
        advice = wxString::Format(_("Settings differ after the update (id/element): %s."), list) +
                 " " + advice + " (" + backupPath + ")";
    }
    if ((result == kFailBackupNotWritten || result == kFailBackupRefused) && !backupError.empty())
        advice += " (" + wxString(backupError) + ")";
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
    return true;
}

// Every setting read in stage 1 into a backup file, before 0xFC.
bool UpdateEngine::WriteBackup() {
    FillBackup();
    if (backup.settings.values.empty()) {
        backupError = "the model keeps no settings";
        return false;
    }
    std::string error;
    wxString path;
    if (!SaveBackup(backup, DataFolder(), path, error, timing.backupsKept)) {
        backupError = error;
        return false;
    }
    backupPath = path;
    return true;
}

void UpdateEngine::FillBackup() {
    backup = SettingsBackup();
    const ProductEntry* product = FindProduct(device.productId);
    backup.model = product != nullptr ? product->model : "";
    backup.productId = device.productId;
    backup.serial = wxString(device.serialNumber).ToStdString();
    {
        wxCriticalSectionLocker lock(g_identificationLock);
        char version[identity::kVersionTextSize] = {};
        std::memcpy(version, g_identification.versionText, sizeof version);
        version[sizeof version - 1] = '\0';
        backup.firmware = version;
    }
    if (backup.firmware.empty()) backup.firmware = FieldText(device.versionText).ToStdString();
    backup.time = UtcTimeText();
    if (saveOnlyPath.empty())
        if (const FirmwareImage* image = PackageImage(imageIndex)) backup.image = image->name;
    if (!driver->ExportStore(backup.settings)) backup.settings = StoreSnapshot();
}

// After the write-back: the read stage once more, into an empty store.
void UpdateEngine::StartVerify() {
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
// write-back sends, whatever else a slot holds.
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
        std::vector<uint8_t> then;
        const bool written = driver->WriteMessage(entries[i].first, entries[i].second, then);
        if (!written && !sent[i]) continue;
        if (written == sent[i] && then == now[i]) continue;
        if (entries[i].first == kNameId) {
            nameDiffers = true;
            nameExpected = then;
            continue;
        }
        const int n = driver->ElementCount(entries[i].first);
        differences.push_back(n > 0 ? wxString::Format("%d/%d", entries[i].first,
                                                       entries[i].second).ToStdString()
                                    : std::to_string(entries[i].first));
    }
    if (!differences.empty()) {
        if (nameDiffers) differences.push_back(std::to_string(kNameId));
        Fail(kFailSettingsDiffer);
        return;
    }
    if (!nameDiffers) {
        observer.OnProgress(UpdateStage::Verify, 100, 100);
        observer.OnStageDone(UpdateStage::Verify);
        state = UpdateState::Success;
        return;
    }
    // The name, outside the write-back, is written on its own and read back.
    driver->SetPending(kNameId, 0);
    if (driver->WritePending(kNameId, 0) != 0) {
        differences.assign(1, std::to_string(kNameId));
        Fail(kFailSettingsDiffer);
        return;
    }
    nameWritten = true;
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
    if (!driver->Answered(kNameId)) {
        if (AskAgainAt(waitTicks, std::max(timing.readAnswerTicks / 2, 1)))
            driver->RequestParameter(static_cast<uint8_t>(kNameId));
        if (waitTicks > std::max(timing.verifyAnswerTicks, timing.readAnswerTicks)) {
            differences.assign(1, std::to_string(kNameId));
            Fail(kFailSettingsDiffer);
        }
        return;
    }
    driver->FreezeStore(true);
    std::vector<uint8_t> now;
    driver->WriteMessage(kNameId, 0, now);
    if (now != nameExpected) {
        differences.assign(1, std::to_string(kNameId));
        Fail(kFailSettingsDiffer);
        return;
    }
    observer.OnProgress(UpdateStage::Verify, 100, 100);
    observer.OnStageDone(UpdateStage::Verify);
    state = UpdateState::Success;
}
