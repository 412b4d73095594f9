// One firmware update of one device, without any window: the device poll that
// fills the identity texts, the session, the read of every setting, the burn,
// the wait for the reboot and the write-back. The update dialog, the command
// line and the benchmark all drive this same object.
//
// Driving it (all on one thread, the owner's):
//   - Create it with the device's record; it creates the model's driver, whose
//     link thread starts at once. Link and transfer threads post their events
//     to EventSink(); the owner calls DispatchEvents() to handle them (the
//     dialog's engine thread when woken through SetWakeUp, the command line
//     from its own loop). The owner may change between calls when the
//     handover orders them (a thread started after, or joined before).
//   - Poll() runs one step of the device poll; Step() one step of the update.
//     Each returns the milliseconds until it wants to run again, counted from
//     when the call began, or -1 when it does not. The observer's
//     SchedulePoll tells when the poll is (re)started.
//   - Begin() starts the update; Step() then runs until the observer hears
//     OnSucceeded/OnFailed/OnEnded.
//   - Destroying it ends the session, stops the driver's link and any transfer;
//     afterwards no thread posts to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "common/DeviceInfo.h"
#include "drivers/kvd_device.h"
#include "engine/DeviceLook.h"
#include "engine/DeviceReturn.h"
#include "engine/FailureCodes.h"
#include "engine/FirmwareCheck.h"
#include "engine/IdentityCheck.h"
#include "engine/ModelLockWait.h"
#include "engine/SessionAccess.h"
#include "engine/SettingsBackup.h"
#include "engine/SettingsCompare.h"
#include "engine/SettingsRead.h"
#include "engine/SettingsWriteBack.h"
#include "engine/UpdateJournal.h"
#include "engine/UpdatePlan.h"
#include "platform/ProcessLock.h"

class IdentityTexts;

// States of the update. The numbers are part of the interface: the log names
// a state by its number, and the tests name them.
enum class UpdateState : int {
    AccessStart = 1,
    AccessRequest = 2,
    AccessAnswer = 3,
    ReadSettings = 4,
    WriteSettings = 5,
    Idle = 6,
    SelectImage = 7,
    AwaitBurn = 8,
    StartBurn = 9,
    AwaitReboot = 10,
    Success = 11,
    Failure = 12,
    AwaitAnswers = 13,     // every setting asked for: wait until each has arrived
    CheckFirmware = 14,    // the device is back: does it run the image that was sent?
    VerifySettings = 15,   // after the write-back: every setting read again (as in 4)
    CompareSettings = 16,  // every answer in: compared with the backup
    VerifyName = 17,       // the device name written again: read back and compared
    CheckIdentity = 18,    // back after the burn or a drop: is it the device read before?
    LookAtDevice = 19,     // after a failure: where the device stands, seen on the bus
};

enum class UpdatePhase : int {
    Idle = 0,        // nothing started (or the update went quietly idle)
    Started = 1,     // the update runs (also set by Exit)
    DeviceBack = 2,  // the device is back after the burn: settings to be written
};

// The stages a user sees, each with its box and, but the reboot, a gauge.
enum class UpdateStage { Read, Burn, Reboot, Write, Verify };

// Ticks, counts and pauses; the defaults are the device protocol's. Tests and
// benchmarks pass shorter ones.
struct UpdateTiming {
    int firstStepMs = 100;   // first tick of the update
    int stepMs = 10;         // every further tick
    int firstPollMs = 100;   // first tick of the device poll
    int pollMs = 50;         // every further tick of the poll
    int blinkMs = 500;       // blinking of the running stage's box (dialog)
    int rebootTicks = 5000;  // ticks to wait for the device after the burn
    // The waits for a device's answer that decide between success and
    // failure ask again with growing pauses (engine/AnswerWait.h) up to the
    // device's long bound, the 5000 ticks it is given to come back.
    unsigned accessTicks = 5000;        // ticks to wait for the session answer in all
    unsigned accessResendTicks = 20;    // first pause before the session request goes again
    unsigned rebootPauseMs = 500;       // pause once the device is back after the burn
    unsigned endSessionPauseMs = 500;   // pause after ending the session at the end
    unsigned disconnectPauseMs = 2000;  // pause when the link drops during an update
    int readAnswerTicks = 100;          // after the last read request, ticks to wait for answers
    int verifyAnswerTicks = 5000;       // the verify's missing answers are asked for this long
    int writeDropTicks = 300;           // a drop while writing back is waited out this long
    int firmwareCheckTicks = 200;       // first pause before the version text is asked again
    int firmwareCheckLongTicks = 5000;  // ticks to wait for the new firmware's version text
    // Writes not acknowledged are sent again after the write-back's pass; while
    // the device acknowledges nothing at all this many such rounds are waited
    // (each takes the driver's acknowledged sends twice), then the link counts as lost.
    unsigned writeSilenceRetries = 10;
    kvd_device::Options driver;  // the driver's link and transfer timing
    // Where the backups ("backups") and the update history go; empty: the
    // user's data folder (wxStandardPaths). Tests pass a temporary folder.
    wxString dataFolder;
    unsigned backupsKept = 5;  // backup files kept per device
    // Locks between program instances (devices/DeviceLocks.h): their folder
    // (empty: the default lock folder); how long an update waits while
    // another instance has a device of the model in its boot loader, and how
    // long the command line waits for a device another instance talks to.
    std::string lockFolder;
    uint32_t modelLockWaitMs = 15 * 60 * 1000;
    uint32_t deviceLockWaitMs = 60 * 1000;
    int identityTicks = 200;  // ticks to wait for the identity block and IMEI after
                              // the reboot or a reconnect
    int lookTicks = 300;      // after a failure: ticks to wait for the device to be
                              // seen (its link back, its version text)
};

// The waits of the emulated devices' runs (the tests, kvd03-cli-sim's
// --short-waits): the link, the transfer and the update wait fractions of a
// second where real devices are given seconds or minutes, so that a failure
// shows at once. The locks' waits and the folders are left as they are.
void ShortenWaits(UpdateTiming& timing);

// An update that stopped after its device left its firmware, for the front
// end to say how it is finished.
struct UnfinishedUpdate {
    wxString serial;  // the running device's serial (a boot loader's when not journaled)
    bool journaled;   // an open journal record holds what is left to do
    wxString image;   // the image being written
};

// What the engine tells whoever shows the update. Called on the owner's thread.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    virtual void OnStageStarted(UpdateStage stage) {}
    virtual void OnStageDone(UpdateStage stage) {}
    // value of range (range 100 for read and burn: percent; write: entries).
    virtual void OnProgress(UpdateStage stage, int value, int range) {}
    // The poll decided whether the firmware keeps settings.
    virtual void OnSettingsSupport(bool supported) {}
    // The device wants its password; false when the user cancelled.
    virtual bool OnPasswordNeeded(wxString& password) = 0;
    // Something the user should know that does not stop the update (a value
    // the model's settings cannot hold, left unwritten).
    virtual void OnNotice(const wxString& text) {}
    // Another instance (holder: its program and process id) updates a unit of
    // this model: the update waits for it before the burn (said by OnNotice too).
    virtual void OnModelBusy(const std::string& holder) {}
    virtual void OnSucceeded() {}
    // The update failed with this code ("Code (N)"); advice says in one
    // sentence where the device stands and what to do next.
    virtual void OnFailed(int code, const wxString& advice) {}
    // The engine went idle after having run (the dialog closes then).
    virtual void OnEnded() {}
    // Run Poll() after delayMs; -1: stop polling.
    virtual void SchedulePoll(int delayMs) {}
    // The engine is about to block the thread for a while (a device restarts).
    virtual void BeforePause() {}
    // The one thing the user does to finish this update, as a clause the
    // failure sentence ends with ("To finish the update: ..."); each front end
    // names its own action. The default is the device list window's.
    virtual wxString HowToFinish(const UnfinishedUpdate& update);
};

class UpdateEngine {
public:
    UpdateEngine(const DeviceInfo& device, UpdateObserver& observer, const UpdateTiming& timing,
                 IdentityTexts* identityTexts = nullptr);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Events of the driver's link and of the transfer arrive here, from any thread.
    wxEvtHandler& EventSink();
    // Called (on the posting thread) each time an event is queued.
    void SetWakeUp(std::function<void()> wake);
    // Handles every queued event; on the owner's thread.
    void DispatchEvents();
    // Waits until an event is queued or ms have passed.
    void WaitForEvents(uint32_t ms);

    // Starts the update when idle; returns the delay of the first Step(), or
    // -1 when not idle.
    int Begin();
    // Before Begin(): instead of an update, write this backup's settings to the
    // device. Like an update: the session, every setting read into a backup
    // of its own ("-before-restore"), a journal record naming the backup
    // restored (unless an open record of the device already names what
    // finishes it), the write, the verify, the record closed. False when the
    // device cannot take them (another model, a boot loader); nothing changes then.
    bool SetRestore(const SettingsBackup& backup, const wxString& path,
                    std::string* error = nullptr);
    bool RestoreMode() const { return restoreMode; }
    // Before Begin(): instead of an update, read the settings and write them
    // to a backup file at path (nothing is written to the device).
    void SetSaveOnly(const wxString& path) { saveOnlyPath = path; }
    // Before Begin(): instead of an update, finish the unfinished one this
    // open record names, from wherever the device stands: in its boot loader
    // (the image, then the record's backup written and verified), running the
    // record's image (the backup written and verified) or running the firmware
    // it had (the backup written and verified, then the update again with the
    // record's image and backup). The device must be the record's (identity
    // block and IMEI); only a verified end closes the record. False (error
    // says why) when the record's backup cannot be read; nothing changes then.
    bool SetRecover(const JournalRecord& record, std::string* error = nullptr);
    UpdateKind Kind() const { return kind; }
    // Leaving without an update: what ends as "aborted".
    void Exit() { phase = UpdatePhase::Started; }
    // Stop at the next safe point: before 0xFC at once (nothing changed); a
    // transfer under way is let finish (a half-written image helps nobody);
    // after it, between two steps. Ends as a failure (kFailStopped) whose
    // advice says how to finish; the journal record stays open.
    void RequestStop() { stopRequested = true; }
    int Step();
    int Poll();

    UpdateState State() const { return state; }
    UpdatePhase Phase() const { return phase; }
    int Result() const { return result; }
    // True once the update ended with the firmware and every setting on the
    // device. False when values could not be carried over (kUpdatedNotCarried,
    // NotCarried() lists them): the backup still holds settings the device lacks.
    bool Succeeded() const { return succeeded; }
    bool SettingsSupported() const { return settingsSupported; }
    bool BootLoaderMode() const { return bootLoaderMode; }
    // The settings are being read back after the write-back.
    bool Verifying() const { return verifying; }
    bool PollRunning() const { return pollStep >= 1; }
    kvd_device* Driver() { return driver; }
    const DeviceInfo& Device() const { return device; }
    const UpdateTiming& Timing() const { return timing; }
    // The backup written before the burn ("" when none was written).
    const wxString& BackupPath() const { return backupPath; }
    const SettingsBackup& Backup() const { return backup; }
    // A restore: the settings the device had before it ("" until saved).
    const wxString& BeforeRestorePath() const { return beforeRestorePath; }
    // The folder backups and history go to.
    wxString DataFolder() const;
    // Settings the verify found different (or the read missed: Code 72),
    // "id" or "id/element" each.
    const std::vector<std::string>& Differences() const { return differences; }
    // Ids whose device value the model's settings cannot hold: not written back.
    const std::vector<int>& NotCarried() const { return notCarriedIds; }
    // Settings the device acknowledged other messages around but not their
    // writes, "id" or "id/element" each (kFailSettingsNotWritten).
    const std::vector<std::string>& RefusedWrites() const { return write.Refused(); }
    // The journal record this update keeps (open from before 0xFC until the
    // settings are verified); JournalOpen() false when it keeps none.
    const JournalRecord& Journal() const { return journal; }
    bool JournalOpen() const { return journalOpen; }
    // Another program instance talks to the device: the engine did not open it.
    bool DeviceBusy() const { return deviceBusy; }
    // Who held the lock this update met ("" when none).
    const std::string& LockHolder() const { return lockHolder; }
    // An update begun in the boot loader: the running device that came back
    // after the burn (its serial number is the device's own, which the boot
    // loader could not tell); null until then. It runs the image once the
    // update succeeded. The engine's driver talks to it from then on.
    const DeviceInfo* ReturnedDevice() const { return returned ? &returnedDevice : nullptr; }
    // After a failure: where the device was seen before the failure was told.
    const DeviceStanding& Standing() const { return look.Seen(); }

private:
    class Inbox;
    class IdentityCapture;

    void OnLinkResult(int value);
    void OnBurnProgress(int value);
    void OnLinkMessage(uint8_t* message, int length);
    void OnLinkConnected();
    void OnLinkDisconnected();

    void DecideSettingsSupport();

    bool RunStep();
    void AccessAnswer();
    void ReadSettings();
    void WriteSettings();
    void LeaveOutNotCarried();
    void IdleEnd();
    void SelectImage();
    void AwaitBurn();
    void StartBurn();
    void AwaitReboot();
    void BackInFirmware();
    bool TakeModelLock();
    bool IdentityKnownBeforeBurn();
    void NoteIdentity(const uint8_t* message, int length);
    void CheckIdentity();
    void AwaitReturn();
    bool TakeReturned(const std::wstring& serial);
    void OpenReturned(const std::wstring& serial);
    bool FirmwareKnown() const;
    void AwaitAnswers();
    void CheckFirmware();
    bool WriteBackup();
    void FillBackup(SettingsBackup& into);
    void StartRestoreWrite();
    void StartVerify();
    void CompareSettings();
    void VerifyName();
    void EndVerify();
    void FirmwareSeen(const std::string& version);
    void EnterStep(PlanStep step);
    void NextStep();
    bool SkippedStep(PlanStep step) const;
    bool LoadRecordBackup();
    void LookAtDevice();
    bool WantsLook() const;
    wxString WhereSentence() const;
    void Success();
    bool Failure();
    void EnterState(UpdateState newState);
    void Fail(int code);
    void RecordHistory(int code, const wxString& text);
    bool OpenJournal(const char* stage, std::string& error);
    void JournalStage(const std::string& stage, int code = 0);
    void CloseJournal(int code = 0);
    void EndRecord(wxString& advice);
    void SaveToFile();
    wxString FinishSentence();

    DeviceInfo device;
    UpdateObserver& observer;
    const UpdateTiming timing;
    std::unique_ptr<Inbox> inbox;
    kvd_device* driver = nullptr;  // owned

    UpdatePhase phase = UpdatePhase::Idle;
    UpdateState state = UpdateState::Idle;
    UpdateKind kind = UpdateKind::Update;
    UpdatePlan plan;
    PlanStep step = PlanStep::Session;  // the plan's step now
    DeviceLook look;                    // after a failure (LookAtDevice)
    // Who the device said it is before the burn (or the record's), and after
    // the reboot or a reconnect (CheckIdentity compares them).
    IdentityCheck identity;
    bool looked = false;
    int result = 0;
    bool settingsSupported = true;
    bool bootLoaderMode = false;
    int imageIndex = -1;
    int pollStep = 0;
    bool dispatching = false;
    SessionAccess access;

    // The steps' own bookkeeping. stageFirstTick marks the tick that sets a
    // stage up.
    bool stageFirstTick = false;
    SettingsRead read;          // the read stage and the verify's read
    SettingsWriteBack write;    // the write-back
    DeviceReturn deviceReturn;  // the wait for the device after the transfer
    FirmwareCheck firmware;     // which firmware it runs once back
    SettingsCompare compare;    // the verify's comparison with the backup

    // Safety bookkeeping.
    bool resumeWrite = false;  // the session was opened again after a drop while writing
    bool burnStarted = false;  // the device was sent 0xFC (or ran its boot loader)

    // An update begun in the boot loader (AwaitReturn).
    DeviceInfo returnedDevice{};
    bool returned = false;  // returnedDevice holds the device that came back
    bool succeeded = false;

    // Backup and verify.
    SettingsBackup backup;
    wxString backupPath;
    std::string backupError;
    bool restoreMode = false;
    wxString saveOnlyPath;        // SetSaveOnly: where the settings read go
    bool restoreLoaded = false;   // the backup is in the driver's store: writing has begun
    wxString beforeRestorePath;   // a restore: the device's settings saved before it
    std::string restoreFirmware;  // a restore: the version text the device runs
    bool verifying = false;       // the read stage runs as the verify
    std::vector<std::string> differences;
    std::vector<int> notCarriedIds;
    std::chrono::steady_clock::time_point beganAt;

    // Journal: written open before 0xFC, closed after the verify.
    std::unique_ptr<IdentityCapture> identityCapture;  // keeps the IMEI the poll showed
    JournalRecord journal;
    bool journalOpen = false;
    // The device's open record names another backup than this restore's: it
    // is left as it is (it still says what finishes the device).
    bool journalForeign = false;
    bool stopRequested = false;
    // Locks between program instances (devices/DeviceLocks.h). The serial
    // lock is held from construction (a running device only: the driver's
    // link opens it at once); the model's boot identity from SelectImage until
    // the device is back in its firmware or the update has ended.
    platform::ProcessLock serialLock;
    ModelLockWait modelLock;
    bool deviceBusy = false;    // the serial lock is another instance's: no driver
    bool lockUnusable = false;  // the serial lock cannot be taken at all: no driver
    std::string lockHolder;

    bool resumeAfterIdentity = false;  // CheckIdentity goes back to the write it left
};
