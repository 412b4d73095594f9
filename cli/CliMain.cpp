// Command line: kvd03-cli list [--json]
//               kvd03-cli update S1 S2 ...|--all [--jobs N] [--json]: a box (cli/CliBox.h)
//               kvd03-cli update SERIAL|--all [--image NAME] [--reinstall] [--password-file F]
//               kvd03-cli restore SERIAL --backup FILE [--force] [--password-file F]
//               kvd03-cli recover SERIAL [--password-file F]
//               kvd03-cli history [SERIAL] [--json]
//               kvd03-cli backups [SERIAL] [--json]
//               kvd03-cli save SERIAL FILE [--password-file F]
//               kvd03-cli --version
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <hidapi.h>
#include <wx/init.h>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "cli/CliTiming.h"
#include "engine/SettingsBackup.h"
#include "log/DiagnosticLog.h"
#include "platform/ChildProcess.h"
#include "platform/StopRequest.h"

namespace {

const char kUsage[] =
    "Usage: kvd03-cli list [--json] [--verbose]\n"
    "       kvd03-cli update SERIAL...|--all [--jobs N] [--image NAME] [--reinstall]\n"
    "                        [--password-file FILE] [--discard-unfinished] [--json] [--verbose]\n"
    "       kvd03-cli restore SERIAL --backup FILE [--force] [--password-file FILE] [--verbose]\n"
    "       kvd03-cli recover SERIAL [--password-file FILE] [--json] [--verbose]\n"
    "       kvd03-cli history [SERIAL] [--json]\n"
    "       kvd03-cli backups [SERIAL] [--json]\n"
    "       kvd03-cli save SERIAL FILE [--password-file FILE] [--verbose]\n"
    "       kvd03-cli --version\n"
    "\n"
    "  list             every attached device: model, serial, mode, firmware, package image\n"
    "  update SERIAL    update the device with this serial number, keeping its settings\n"
    "  update --all     update every running device whose firmware is older than the\n"
    "                   package's image for it, all at once; say which devices are\n"
    "                   skipped and why (up to date, in the boot loader, no image, firmware\n"
    "                   not known)\n"
    "  update S1 S2 ... update these devices at once\n"
    "  --dry-run        update: say which devices would be updated (from, to) and which\n"
    "                   left alone and why; nothing is written, no device is touched\n"
    "  --jobs N         update at most N devices at once (default: all; 1: one after\n"
    "                   another); units of one model always take turns in the boot loader\n"
    "  --json           list, history and backups: one JSON document; update and\n"
    "                   recover: JSON Lines events (docs/CLI.md) on the standard output,\n"
    "                   the plain text on the standard error\n"
    "  restore SERIAL   write the settings of a backup file to the running device with this\n"
    "                   serial number and read them back (a backup of another model, or a\n"
    "                   damaged or unknown file, is refused; nothing is written then); the\n"
    "                   settings it had are saved first (a \"-before-restore\" backup)\n"
    "  recover SERIAL   finish the update of this device that did not end (the list marks\n"
    "                   it \"update not finished\"): the image it was getting, then the\n"
    "                   settings saved before it, verified\n"
    "  history [SERIAL] every update, restore and save recorded (of this device), oldest\n"
    "                   first, with its result and its backup\n"
    "  backups [SERIAL] the settings backups kept (of this device), newest first: time,\n"
    "                   firmware, what each was taken before (an update, a restore, a save),\n"
    "                   whole or not (only a whole one can be restored)\n"
    "  save SERIAL FILE read the settings of the running device with this serial number\n"
    "                   into a new backup file (nothing is written to the device)\n"
    "  --discard-unfinished  update a device whose last update did not finish all the same\n"
    "                   (its saved settings are then not written back)\n"
    "  --backup FILE    the backup file (see docs/BACKUP-FORMAT.md)\n"
    "  --force          restore a backup taken from another device, or on a newer firmware\n"
    "                   than the device runs, without asking\n"
    "  --image NAME     the package image to install (needed for a device in its boot loader)\n"
    "  --reinstall      flash the package's image even when the device already runs that\n"
    "                   version (or a newer one); without it such a device is left alone\n"
    "  --verbose        print the diagnostic log on standard error as well\n"
    "  --password-file  read the device password from the first line of FILE (a regular\n"
    "                   file of at most 4096 bytes that only its owner may read: chmod 600);\n"
    "                   without it the password is asked on the terminal (not echoed)\n"
    "  --data-dir DIR   where backups, the update history and the log go (default: the data\n"
    "                   folder of kvd03-configure)\n"
    "  --lock-dir DIR   where the instances of the program lock the devices they use\n"
    "                   (default: /tmp/kvd03-configure-UID, the same for every session of\n"
    "                   the user; it must be the user's own folder, not a link)\n"
    "\n"
    "Exit status: 0 done, 1 update failed or stopped after the burn (the printed command\n"
    "             finishes it), 2 bad command line, 3 no such device or image, or nothing\n"
    "             to update, 4 ended without updating (no session, no password, an unfinished\n"
    "             update to recover first, the device in use by another instance, or stopped\n"
    "             before the burn), 5 the device did not answer (or did not tell its firmware),\n"
    "             6 updated, but settings the model cannot hold were not carried over\n";

// Help that was asked for goes to standard output with status 0. With a complaint, both the
// complaint and the text go to standard error with status 2, so a script reading standard output
// does not take the usage text for data.
int Usage(const char* complaint) {
    if (complaint != nullptr) Complain(complaint);
    std::fputs(kUsage, complaint != nullptr ? stderr : stdout);
    return complaint != nullptr ? kExitUsage : kExitOk;
}

// A command that prints one document of the data folder (--json: JSON).
bool OnDataFolder(const std::string& command) {
    return command == "list" || command == "history" || command == "backups";
}

// A command that works on devices (and is stopped at a safe point).
bool OnDevice(const std::string& command) {
    return command == "update" || command == "restore" || command == "recover" || command == "save";
}

// The arguments of the command line as they are read: the next one's value.
struct Arguments {
    int argc;
    char** argv;
    int i;
    bool Value(std::string& into) {
        if (i + 1 >= argc) return false;
        into = argv[++i];
        return true;
    }
};

// A number of at most most digits.
bool Digits(const std::string& n, size_t most) {
    return !n.empty() && n.size() <= most && n.find_first_not_of("0123456789") == std::string::npos;
}

// An option of update's alone: false when a is none; else true, with what is
// wrong with it in complaint ("" when it was taken).
bool ReadUpdateOption(const std::string& a, Arguments& args, CliOptions& options,
                      std::string& complaint) {
    std::string n;
    if (a == "--all") {
        options.all = true;
    } else if (a == "--jobs") {
        if (!args.Value(n) || !Digits(n, 3) || std::stoi(n) < 1)
            complaint = "--jobs needs a number from 1 to 999";
        else
            options.jobs = static_cast<unsigned>(std::stoi(n));
    } else if (a == "--worker") {
        // Hidden: a worker of a parent kvd03-cli (cli/CliBox.h).
        if (!args.Value(n) || !Digits(n, 3) || std::stoi(n) < 1)
            complaint = "--worker needs a number";
        else
            options.workerOf = static_cast<unsigned>(std::stoi(n));
    } else if (a == "--if-older") {
        options.ifOlder = true;  // hidden, with --worker
    } else if (a == "--dry-run") {
        options.dryRun = true;
    } else if (a == "--reinstall") {
        options.reinstall = true;
    } else if (a == "--image") {
        if (!args.Value(options.image)) complaint = "--image needs an image name";
    } else if (a == "--discard-unfinished") {
        options.discardUnfinished = true;
#ifdef KVD_SIMULATED_BUS
    } else if (a == "--worker-bound") {
        // Hidden, for tests: a box's bound on its workers, in milliseconds.
        if (!args.Value(n) || !Digits(n, 9)) {
            complaint = "--worker-bound needs milliseconds";
        } else {
            options.boxWorkerBoundMs = static_cast<uint32_t>(std::stoul(n));
            options.boxWorkerGraceMs = options.boxWorkerBoundMs;
        }
#endif
    } else {
        return false;
    }
    return true;
}

// --data-dir DIR, made absolute: the journal names its backups by it, for a
// recover run from any other folder. False when it cannot be.
bool ReadDataFolder(Arguments& args, CliOptions& options, std::string& complaint) {
    std::string dir;
    if (!args.Value(dir) || dir.empty()) {
        complaint = "--data-dir needs a folder";
        return false;
    }
    std::error_code failed;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(dir), failed);
    if (failed) {
        complaint = "--data-dir names a folder that cannot be found";
        return false;
    }
    options.timing.dataFolder = wxString::FromUTF8(absolute.lexically_normal().u8string());
    return true;
}

// Every argument after the command into options: kExitOk, or the status of
// the usage said for the first one that is wrong.
int ReadArguments(int argc, char** argv, const std::string& command, CliOptions& options,
                  bool& stopChannel) {
    const bool device = OnDevice(command);
    Arguments args{argc, argv, 2};
    for (; args.i < argc; ++args.i) {
        const std::string a = argv[args.i];
        std::string complaint, n;
        if (a == "--json" &&
            (OnDataFolder(command) || command == "update" || command == "recover")) {
            options.json = true;
        } else if (command == "update" && ReadUpdateOption(a, args, options, complaint)) {
            if (!complaint.empty()) return Usage(complaint.c_str());
        } else if (a == "--worker" && command == "list") {
            // Hidden: identifies one device for a parent's list
            // (devices/HelperIdentification.h), with --product.
            if (!args.Value(options.serial)) return Usage("--worker needs a serial number");
        } else if (a == "--product" && command == "list") {
            if (!args.Value(n) || !Digits(n, 5) || std::stoi(n) < 1 || std::stoi(n) > 0xFFFF)
                return Usage("--product needs a USB product ID");
            options.listProduct = static_cast<uint16_t>(std::stoi(n));
        } else if (a == "--stop-channel") {
            // Hidden: started by another program (platform::ChildProcess), which
            // asks for a stop on the standard input (platform/StopRequest.h).
            stopChannel = true;
        } else if (a == "--backup" && command == "restore") {
            if (!args.Value(options.backupFile)) return Usage("--backup needs a file");
        } else if (a == "--force" && command == "restore") {
            options.force = true;
        } else if (a == "--password-file" && device) {
            if (!args.Value(options.passwordFile)) return Usage("--password-file needs a file");
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--data-dir") {
            if (!ReadDataFolder(args, options, complaint)) return Usage(complaint.c_str());
        } else if (a == "--lock-dir") {
            if (!args.Value(options.timing.lockFolder)) return Usage("--lock-dir needs a folder");
        } else if (ApplyTimingOption(a, options.timing)) {
            options.timingArgs.push_back(a);  // the workers get them too
        } else if ((device || command == "history" || command == "backups") && !a.empty() &&
                   a[0] != '-' && options.serial.empty()) {
            options.serial = a;
            options.serials.push_back(a);
        } else if (command == "save" && !a.empty() && options.saveFile.empty()) {
            options.saveFile = a;
        } else if (command == "update" && !a.empty() && a[0] != '-' && !options.all &&
                   options.workerOf == 0) {
            // update S1 S2 ...: a box of devices, each named once.
            if (std::find(options.serials.begin(), options.serials.end(), a) ==
                options.serials.end())
                options.serials.push_back(a);
        } else {
            return Usage(("unknown argument: " + a).c_str());
        }
    }
    return kExitOk;
}

// The arguments together: kExitOk, or the status of the usage said.
int CheckArguments(const std::string& command, const CliOptions& options, bool device) {
    if (command == "update" && options.all == !options.serial.empty())
        return Usage("update needs either a serial number or --all");
    if (options.workerOf > 0 && options.serials.size() != 1)
        return Usage("--worker needs exactly one serial number");
    if (command == "list" && options.serial.empty() != (options.listProduct == 0))
        return Usage("--worker needs --product");
    if (command == "restore" && (options.serial.empty() || options.backupFile.empty()))
        return Usage("restore needs a serial number and --backup FILE");
    if (command == "recover" && options.serial.empty())
        return Usage("recover needs a serial number");
    if (command == "save" && options.saveFile.empty())
        return Usage("save needs a serial number and a file");
    if (options.dryRun && options.workerOf > 0)
        return Usage("--dry-run is for the update a user starts");
    if (!device && !OnDataFolder(command)) return Usage(("unknown command: " + command).c_str());
    // A password file that cannot be used is said at once, before any device
    // is looked at (and once for a box, not by each of its workers).
    if (!options.passwordFile.empty()) {
        std::string password, why;
        const bool usable = ReadPasswordFile(options.passwordFile, password, why);
        std::fill(password.begin(), password.end(), '\0');
        if (!usable) {
            Complain("the password file " + options.passwordFile + " " + why +
                     "; nothing was done");
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Ctrl-C and SIGTERM stop an update at a safe point, never in the middle
// of a step; caught before any thread starts.
void CatchStops(const CliOptions& options, bool stopChannel) {
    platform::CatchStopRequests();
    // A second request ends the program at once: it says first what is
    // left of the device's update (a box says it for each of its devices).
    const wxString folder = options.timing.dataFolder;
    const std::string serial = options.serial;
    platform::OnSecondStop([serial, folder] {
        SayWhatIsLeft(serial, folder.empty() ? DefaultDataFolder() : folder);
        return true;
    });
    // A closed terminal or ssh session leaves no reader: a write then
    // fails instead of ending the update in the middle of a step.
    platform::IgnoreBrokenPipe();
    if (stopChannel) {
        // Its parent may end first or be killed: that is no stop request; the
        // update (every worker of a box too) goes on to its normal end.
        platform::WatchStopChannel();
    }
}

// The command run, and the result of its device in JSON Lines.
int RunCommand(const std::string& command, const CliOptions& options) {
    if (command == "recover") {
        // What the result of recover tells: the update it finishes.
        JournalRecord record;
        if (ReadJournal(CliDataFolder(options), options.serial, record) && record.open)
            JsonDeviceKnown(record.model, record.oldFirmware, record.image, record.backup);
    }
    const int status = command == "list"      ? RunList(options)
                       : command == "history" ? RunHistory(options)
                       : command == "backups" ? RunBackups(options)
                       : command == "save"    ? RunSave(options)
                       : command == "restore" ? RunRestore(options)
                       : command == "recover" ? RunRecover(options)
                       : options.dryRun       ? RunDryRun(options)
                                              : RunUpdate(options);
    // The device of update SERIAL (a worker's too) or recover SERIAL: how it ended.
    if (JsonLines() && (command == "update" || command == "recover") && !options.dryRun &&
        options.serials.size() == 1 && !options.all)
        JsonResult(
            options.serial, status,
            options.timing.dataFolder.empty() ? DefaultDataFolder() : options.timing.dataFolder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command given");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") return Usage(nullptr);
    if (command == "--version") {
        std::printf("kvd03-cli %s\n", KVD_VERSION);
        return kExitOk;
    }
    const bool device = OnDevice(command);

    CliOptions options;
    bool stopChannel = false;
    const int read = ReadArguments(argc, argv, command, options, stopChannel);
    if (read != kExitOk) return read;
    if (const int checked = CheckArguments(command, options, device); checked != kExitOk)
        return checked;
    if (device) CatchStops(options, stopChannel);
    options.program = argv[0];
    if (options.workerOf > 0) {
        options.json = true;
        // The units before it in the box each hold the boot identity once.
        options.timing.modelLockWaitMs *= std::max(1u, options.workerOf - 1);
    }
    if (options.json && !OnDataFolder(command) && !StartJsonLines()) {
        Complain("cannot separate the events from the text on the standard output");
        return kExitUsage;
    }

    // wxBase only: threads, events and strings; no window is ever created.
    wxInitializer wx;
    if (!wx.IsOk()) {
        Complain("cannot initialise the toolkit");
        return kExitUnreachable;
    }
    // The same diagnostic log as the window program's; --verbose also prints it.
    DiagnosticLogOptions log;
    log.folder =
        options.timing.dataFolder.empty() ? DefaultDataFolder() : options.timing.dataFolder;
    log.echo = options.verbose ? stderr : nullptr;
    StartDiagnosticLog(log);
    const int status = RunCommand(command, options);
    StopDiagnosticLog();
    hid_exit();
    return status;
}
