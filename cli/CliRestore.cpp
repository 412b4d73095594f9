// kvd03-cli restore SERIAL --backup FILE: the backup's settings written to a
// running device of its model and verified; a file that does not fit is
// refused before anything is sent.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateRun.h"
#include "package/PackageMatch.h"
#include "platform/Console.h"
#include "platform/ProcessLock.h"

namespace {

// A question on a terminal; elsewhere a refusal that names --force: kExitOk
// when the restore goes on.
int Confirmed(const CliOptions& options, const std::string& refusal, const std::string& question) {
    if (options.force) return kExitOk;
    if (!platform::IsTerminal(stdin)) {
        Complain(refusal + ": use --force to restore it all the same");
        return kExitUsage;
    }
    std::printf("%s [y/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
        std::printf("Nothing was written.\n");
        return kExitNotDone;
    }
    return kExitOk;
}

// The backup fits the device found: its model, and (asked, or --force) its
// serial number and its firmware. kExitOk when the restore goes on.
int BackupFits(const SettingsBackup& backup, const DeviceInfo& found, const CliOptions& options) {
    if (backup.productId != found.productId) {
        const ProductEntry* product = FindProduct(found.productId);
        Complain("the backup is of a " + Printable(backup.model) + ", the device " +
                 options.serial + " is a " +
                 (product != nullptr ? product->model : "device of another model") +
                 "; nothing was written");
        return kExitUsage;
    }
    // Texts of the file: never raw on the terminal.
    const std::string takenFrom = Printable(backup.serial), takenOn = Printable(backup.time);
    if (backup.serial != options.serial) {
        const int status = Confirmed(
            options,
            "the backup was taken from the device " + takenFrom + ", not " + options.serial,
            "The backup was taken from the device " + takenFrom + " on " + takenOn +
                ". Write it to " + options.serial + "?");
        if (status != kExitOk) return status;
    }
    // Settings of a newer firmware may hold what the older one does not know.
    const std::string version = DeviceText(found.versionText);
    const std::string runs = version.substr(0, kVersionTextLength);
    if (TakenOnNewerFirmware(backup, version)) {
        const int status =
            Confirmed(options,
                      "the backup was taken on the firmware " + Printable(backup.firmware) +
                          ", newer than the " + runs + " the device " + options.serial + " runs",
                      "The backup was taken on the firmware " + Printable(backup.firmware) +
                          ", newer than the " + runs + " the device runs. Write it all the same?");
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

}  // namespace

int RunRestore(const CliOptions& options) {
    SettingsBackup backup;
    std::string error;
    const wxString path = wxString::FromUTF8(options.backupFile);
    if (!LoadBackupFile(path, backup, error)) {
        Complain("the backup " + options.backupFile + " is refused: " + error +
                 "; nothing was written");
        return kExitUsage;
    }
    platform::ProcessLock hold;
    if (const int held = HoldCliDevice(options, options.serial, hold); held != kExitOk) return held;
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder);
    const DeviceInfo* found = nullptr;
    for (const DeviceInfo& d : scan.devices)
        if (DeviceText(d.serialNumber) == options.serial) found = &d;
    if (found == nullptr) {
        Complain("no device with the serial number " + options.serial);
        return kExitNoDevice;
    }
    if (RunsBootLoader(*found)) {
        Complain("the device " + options.serial +
                 " is in its boot loader: finish its update first, then restore");
        return kExitNoDevice;
    }
    if (!OnlyOneAnswersTo(options.serial)) return kExitNotDone;
    if (const int fits = BackupFits(backup, *found, options); fits != kExitOk) return fits;
    std::printf("%s: restore of the settings saved on %s\n", options.serial.c_str(),
                Printable(backup.time).c_str());
    std::fflush(stdout);
    UpdateRunOptions run;
    run.restore = &backup;
    run.restorePath = path;
    const UpdateOutcome outcome = RunEngine(*found, options.serial, options, run);
    if (!outcome.beforeRestorePath.empty())
        std::printf("%s: the settings it had before the restore are saved in %s\n",
                    options.serial.c_str(), outcome.beforeRestorePath.utf8_string().c_str());
    return EndStatus(outcome, options.serial, "a restore");
}
