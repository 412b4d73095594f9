// kvd03-cli: the update without a window, for technicians with a box of
// devices and for scripts. The same engine, package, drivers and link as the
// program's window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliExit.h"
#include "common/DeviceInfo.h"
#include "engine/UpdateEngine.h"

struct CliOptions {
    bool json = false;
    bool all = false;
    bool verbose = false;      // --verbose: the diagnostic log on standard error too
    std::string serial;        // update SERIAL
    std::vector<std::string> serials;  // update S1 S2 ...: more than one (a box, cli/CliBox.h)
    unsigned jobs = 0;         // --jobs N: workers at once (0: one per device)
    // --worker N: this process updates one device for a parent kvd03-cli (JSON
    // Lines to it); N units of the device's boot identity are in the parent's box.
    unsigned workerOf = 0;
    // --if-older (with --worker): the device is updated only as --all would
    // (older than the package's image, no unfinished update, not in use), else skipped.
    bool ifOlder = false;
    std::string program;       // argv[0], to start the workers
    std::vector<std::string> timingArgs;  // the timing options given, handed to the workers
    std::string image;         // --image NAME
    std::string passwordFile;  // --password-file F
    std::string backupFile;    // restore --backup FILE
    bool force = false;        // restore --force: no question (another serial, newer firmware)
    bool discardUnfinished = false;  // update --discard-unfinished: start over, record dropped
    bool reinstall = false;    // update --reinstall: flash a device that is not older too
    UpdateTiming timing;
    // A box's worker still running this long after its start (plus the waits
    // for the other units of its model ahead of it) is asked to stop at its
    // safe point; boxWorkerGraceMs later it is ended. Generous: they catch a
    // worker that hangs, never a slow update.
    uint32_t boxWorkerBoundMs = 60 * 60 * 1000;
    uint32_t boxWorkerGraceMs = 2 * 60 * 1000;
};

// Where backups, the history and the journal are: --data-dir or the user's.
wxString CliDataFolder(const CliOptions& options);
// The command that finishes the unfinished update of serial.
std::string RecoverCommand(const std::string& serial);

// The device password: the first line of --password-file, a regular file
// private to its owner (never a FIFO or a device: nothing blocks), of at most
// kMaxPasswordFileBytes. False, with why ("is a FIFO, not a regular file"),
// when it cannot be used.
constexpr size_t kMaxPasswordFileBytes = 4096;
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& why);

// What a stage is called where it is shown ("Burning flash").
const char* StageName(UpdateStage stage);

// Texts of a device record as printed.
std::string Narrow(const wchar_t* text);
const char* ModeOf(const DeviceInfo& d);  // "app" or "boot"

// What a second stop request leaves, said before the program ends at once:
// the device's unfinished update and the command that finishes it.
void SayWhatIsLeft(const std::string& serial, const wxString& dataFolder);

int RunList(const CliOptions& options);
int RunUpdate(const CliOptions& options);
int RunRestore(const CliOptions& options);
int RunRecover(const CliOptions& options);
// recover of options.serial by a process that holds the device's lock already
// (a worker of update --all).
int RecoverHeld(const CliOptions& options);

// One line on standard error, prefixed with the program's name.
void Complain(const std::string& text);
