// kvd03-cli: the update without a window, for technicians with a box of
// devices and for scripts. The same engine, package, drivers and link as the
// program's window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliExit.h"
#include "common/DeviceInfo.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "engine/UpdateRun.h"
#include "platform/ProcessLock.h"

struct CliOptions {
    bool json = false;
    bool all = false;
    bool verbose = false;              // --verbose: the diagnostic log on standard error too
    std::string serial;                // update SERIAL
    std::vector<std::string> serials;  // update S1 S2 ...: more than one (a box, cli/CliBox.h)
    unsigned jobs = 0;                 // --jobs N: workers at once (0: one per device)
    // --worker N: this process updates one device for a parent kvd03-cli (JSON
    // Lines to it); N units of the device's boot identity are in the parent's box.
    unsigned workerOf = 0;
    // --if-older (with --worker): the device is updated only as --all would
    // (older than the package's image, no unfinished update, not in use), else skipped.
    bool ifOlder = false;
    // list --worker SERIAL --product N (hidden): this process identifies one
    // running device for a parent's list and prints one line
    // (devices/HelperIdentification.h); serial holds SERIAL.
    uint16_t listProduct = 0;
    std::string program;                  // argv[0], to start the workers
    std::vector<std::string> timingArgs;  // the timing options given, handed to the workers
    std::string image;                    // --image NAME
    std::string passwordFile;             // --password-file F
    std::string backupFile;               // restore --backup FILE
    bool force = false;  // restore --force: no question (another serial, newer firmware)
    bool discardUnfinished = false;  // update --discard-unfinished: start over, record dropped
    bool reinstall = false;          // update --reinstall: flash a device that is not older too
    bool dryRun = false;             // update --dry-run: say what would be done, do nothing
    std::string saveFile;            // save SERIAL FILE
    UpdateTiming timing;
    // A box's worker still running this long after its start (plus the waits
    // for the other units of its model ahead of it) is asked to stop at its
    // safe point; boxWorkerGraceMs later it is ended. Generous: they catch a
    // worker that hangs, never a slow update.
    uint32_t boxWorkerBoundMs = 60 * 60 * 1000;
    uint32_t boxWorkerGraceMs = 2 * 60 * 1000;
};

// The device password: the first line of --password-file, a regular file
// private to its owner (never a FIFO or a device: nothing blocks), of at most
// kMaxPasswordFileBytes. False, with why ("is a FIFO, not a regular file"),
// when it cannot be used.
constexpr size_t kMaxPasswordFileBytes = 4096;
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& why);

// What a stage is called where it is shown ("Burning flash").
const char* StageName(UpdateStage stage);

// A text of a device record as printed and compared: printable ASCII, anything
// else '?' (what a device sends never reaches a terminal or the JSON as it is).
std::string DeviceText(const wchar_t* text);
const char* ModeOf(const DeviceInfo& d);  // "app" or "boot"

// Why update leaves a device alone before anything is sent to it: what it is
// ("is up to date (01.047)"), what the user can do, and the exit status. An
// empty reason: the update goes ahead with the image d names.
struct Skip {
    std::string reason;
    std::string advice;
    int exit = kExitOk;
    std::string key;  // the reason for programs (JsonReason)
};
Skip SkipReason(const DeviceInfo& d, bool reinstall);

// The package's images that fit a product, in package order.
std::vector<std::string> ImagesFor(uint16_t productId);
// The device a boot loader of the product may be (it cannot tell): the only
// unfinished update of the model whose device is not running (the journal,
// RecordOfBootLoader); when the journal has none, the model's newest update
// that kept a backup, when it failed (the history). An empty serial when
// neither knows (or two unfinished updates of the model could be it).
struct BootLoaderOwner {
    std::string serial;
    std::string image;   // the image it was getting ("" when not known)
    std::string source;  // "journal" or "history"
};
BootLoaderOwner OwnerOfBootLoader(uint16_t productId, const std::vector<JournalRecord>& open,
                                  const std::vector<HistoryRecord>& history);
// What to do with a boot loader: the device it may be, the images that fit.
std::string BootLoaderAdvice(uint16_t productId, const BootLoaderOwner& owner);
// update BOOTSERIAL without --image: says so (the images, the device it may
// be) and returns the exit status.
int RefuseBootLoaderWithoutImage(const DeviceInfo& d, const CliOptions& options);

// What the commands that work on one device share (cli/CliRun.cpp).
//
// Where backups, the history and the journal are: --data-dir or the user's.
wxString CliDataFolder(const CliOptions& options);
// The command that finishes the unfinished update of serial.
std::string RecoverCommand(const std::string& serial);
// The open record of serial; false when there is none.
bool OpenRecordOf(const CliOptions& options, const std::string& serial, JournalRecord& record);
// An unfinished update as said in a line: its backup and stage, or that its
// record is damaged.
std::string UnfinishedText(const JournalRecord& r);
// What a second stop request leaves, said before the program ends at once:
// the device's unfinished update and the command that finishes it.
void SayWhatIsLeft(const std::string& serial, const wxString& dataFolder);
// The package image named name, if it fits the device's product; else -1.
int CompatibleImage(const DeviceInfo& d, const std::string& name);
// A lock that cannot be taken (its folder another user's, a link) keeps the
// command off the device: without it another instance could talk to it too.
// Says so ("Code (83)") and returns the exit status.
int LockUnusable(const std::string& serial, const std::string& why);
// Waits (bounded) until no other instance talks to the device, then holds it:
// kExitOk. Else, having said why, the exit status: it stays in use, or its
// lock cannot be taken at all ("Code (83)": nothing may be sent to it then).
int HoldCliDevice(const CliOptions& options, const std::string& serial,
                  platform::ProcessLock& hold);
// Two running units under one serial number cannot be told apart: false,
// having said so ("two devices answer to serial ...; unplug one").
bool OnlyOneAnswersTo(const std::string& serial);
// Runs the engine on the device d (called serial where it is shown) to its
// end: its progress printed (cli/CliProgress.h) and, in JSON Lines, reported as
// events; the password asked for as options say; a stop request (Ctrl-C,
// SIGTERM) heard between its steps and said once. run says what kind of run
// it is (a restore, a recover, a save; none of them: an update); its timing
// and stop watch are set here. successText: the line of a success.
UpdateOutcome RunEngine(const DeviceInfo& d, const std::string& serial, const CliOptions& options,
                        UpdateRunOptions run, const std::string& successText = "Update Ok!");
// The exit status of a run of the engine, having said what the engine did not
// (what: the run's name, "an update", for the line of one that never began).
int EndStatus(const UpdateOutcome& outcome, const std::string& serial, const char* what);

int RunList(const CliOptions& options);
int RunHistory(const CliOptions& options);
int RunBackups(const CliOptions& options);
int RunSave(const CliOptions& options);
int RunDryRun(const CliOptions& options);
int RunUpdate(const CliOptions& options);
int RunRestore(const CliOptions& options);
int RunRecover(const CliOptions& options);
// recover of options.serial by a process that holds the device's lock already
// (a worker of update --all).
int RecoverHeld(const CliOptions& options);

// One line on standard error, prefixed with the program's name.
void Complain(const std::string& text);
