// kvd03-cli update: one device, or several (every updatable one with --all) at
// once, one worker process each (cli/CliBox.h); units of one model take turns
// in their boot loader, which they share the identity of.
// kvd03-cli recover: finishes an update that did not end, from its journal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <wx/arrstr.h>
#include <wx/dynarray.h>

#include "cli/Cli.h"
#include "cli/CliBox.h"
#include "cli/CliJson.h"
#include "cli/CliProgress.h"
#include "common/Products.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"
#include "platform/Console.h"
#include "platform/InputFile.h"
#include "platform/Platform.h"
#include "platform/StopRequest.h"
#include "platform/ProcessLock.h"
#include "engine/DeviceLook.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateJournal.h"
#include "engine/UpdateRun.h"
#include <iostream>

Skip SkipReason(const DeviceInfo& d, bool reinstall) {
    if (RunsBootLoader(d)) {
        if (d.imageIndex < 0) return {"waits in its boot loader", "name its image with --image",
                                      kExitNoDevice, "bootLoader"};
        return {};
    }
    // A device whose firmware is not known is never updated: no image can be
    // told to fit it (the device list blocks it the same way).
    const std::string version = Narrow(d.versionText);
    if (version.empty())
        return {"did not tell its firmware version (asked twice)",
                "check the cable and try again", kExitUnreachable, "versionUnknown"};
    const FirmwareImage* image = PackageImage(d.imageIndex);
    if (d.updateBlocked != 0 || image == nullptr)
        return {"runs a firmware the package has no image for (" + version + ")", "",
                kExitNoDevice, "noImage"};
    int order = 0;
    const bool comparable = CompareFirmwareVersions(version.c_str(), image->name, order);
    if (reinstall || (comparable && order < 0)) return {};
    wchar_t shortImage[7];
    ShortVersion(image->name, shortImage);
    const std::string offered = Narrow(shortImage);
    if (!comparable)
        return {"runs a firmware whose version cannot be compared with the package's (" +
                    version + ")",
                "--reinstall flashes " + std::string(image->name) + " all the same",
                kExitNoDevice, "notComparable"};
    if (order == 0)
        return {"is up to date (" + offered + ")", "--reinstall flashes it again",
                kExitNoDevice, "upToDate"};
    return {"runs a newer firmware (" + Narrow(d.firmwareVersion) + ") than the package's (" +
                offered + ")",
            "--reinstall flashes " + std::string(image->name) + " all the same", kExitNoDevice,
            "newer"};
}

namespace {

int UpdateOne(DeviceInfo d, const CliOptions& options);

// --all's rules for one device (its worker, --if-older): updated only when its
// firmware is older than the package's image and no update of it is
// unfinished; else skipped with the reason. The status as --all counts it: a
// firmware not known and an unfinished update are faults, the rest is not.
int UpdateIfOlder(const DeviceInfo& d, const CliOptions& options) {
    const std::string serial = Narrow(d.serialNumber);
    JsonDeviceKnown(d);
    const auto skip = [&serial](const std::string& key, const std::string& reason, int exit) {
        std::printf("%s: skipped: %s\n", serial.c_str(), reason.c_str());
        std::fflush(stdout);
        JsonSkipped(serial, key, reason);
        return exit;
    };
    // An unfinished update of this device is finished, never started over.
    JournalRecord open;
    if (!options.discardUnfinished && OpenRecordOf(options, serial, open)) {
        CliOptions recover = options;
        recover.serial = serial;
        return RecoverHeld(recover);
    }
    const Skip why = SkipReason(d, options.reinstall);
    if (!why.reason.empty())
        return skip(why.key,
                    "it " + why.reason + (why.advice.empty() ? "" : " (" + why.advice + ")"),
                    why.exit == kExitUnreachable ? why.exit : kExitOk);
    return UpdateOne(d, options);
}

int UpdateOne(DeviceInfo d, const CliOptions& options) {
    const std::string serial = Narrow(d.serialNumber);
    // Its settings since the burn are blank: read as a new backup they would
    // take the place of the real one.
    JournalRecord open;
    const bool discarded = OpenRecordOf(options, serial, open);
    if (discarded) {
        if (!options.discardUnfinished) {
            std::printf("%s: %s. Nothing was done. To finish it: %s\n", serial.c_str(),
                        UnfinishedText(open).c_str(), RecoverCommand(serial).c_str());
            return kExitNotDone;
        }
        std::printf("%s: the unfinished update is discarded (--discard-unfinished); its backup "
                    "stays in %s\n",
                    serial.c_str(), Printable(open.backup).c_str());
    }
    if (!options.image.empty()) {
        const int index = CompatibleImage(d, options.image);
        if (index < 0) {
            JsonReason("imageDoesNotFit");
            Complain("the image " + options.image + " does not fit the device " + serial);
            return kExitNoDevice;
        }
        ApplyChosenImage(d, index);
    }
    // A boot loader may be the device of an unfinished update: then this is
    // that update's recover (the record's image unless --image names another),
    // and its settings go back in the same run.
    const JournalRecord* record = nullptr;
    std::vector<JournalRecord> openRecords;
    if (RunsBootLoader(d)) {
        openRecords = OpenJournals(CliDataFolder(options));
        std::vector<std::string> running;
        for (const std::wstring& s : RunningSerials(d.productId))
            running.push_back(Narrow(s.c_str()));
        record = RecordOfBootLoader(openRecords, d.productId, running);
        if (record != nullptr && d.imageIndex < 0) {
            const int index = CompatibleImage(d, record->image);
            if (index >= 0) ApplyChosenImage(d, index);
        }
    }
    JsonDeviceKnown(d);  // its result says what it runs, skipped too
    if (RunsBootLoader(d) && d.imageIndex < 0) return RefuseBootLoaderWithoutImage(d, options);
    // Starting over may flash the image the unfinished update already put in.
    const Skip skip = SkipReason(d, options.reinstall || discarded);
    if (!skip.reason.empty()) {
        JsonReason(skip.key);
        Complain("the device " + serial + " " + skip.reason + ": nothing was done" +
                 (skip.advice.empty() ? "" : "; " + skip.advice));
        return skip.exit;
    }
    std::printf("%s: %s -> %s\n", serial.c_str(), Narrow(d.versionText).c_str(),
                kFirmwarePackage[d.imageIndex].name);
    std::fflush(stdout);
    const ProductEntry* product = FindProduct(d.productId);
    JsonDeviceStarted(serial, product != nullptr ? product->model : "", Narrow(d.versionText),
                      kFirmwarePackage[d.imageIndex].name);

    UpdateRunOptions run;
    if (record != nullptr) {
        std::printf("%s: finishes the unfinished update of %s (%s)\n", serial.c_str(),
                    record->serial.c_str(), UnfinishedText(*record).c_str());
        std::fflush(stdout);
        run.recover = record;
    }
    const UpdateOutcome outcome = RunEngine(d, serial, options, run);
    // From the boot loader the device comes back under its own serial number;
    // with no record of it, only the firmware went in.
    if (!outcome.returnedSerial.empty())
        std::printf("%s: the device is back as %s\n", serial.c_str(),
                    Narrow(outcome.returnedSerial.c_str()).c_str());
    if (outcome.end == UpdateOutcome::End::Succeeded && RunsBootLoader(d) && record == nullptr)
        std::printf("%s: no settings were carried over: no unfinished update of this device is "
                    "recorded here, so it runs the new firmware with blank settings\n",
                    serial.c_str());
    // Stopped before 0xFC: nothing changed, nothing to finish.
    if (outcome.end == UpdateOutcome::End::Failed && outcome.code == kFailStopped &&
        !OpenRecordOf(options, serial, open)) {
        JsonReason("stopped");
        return kExitNotDone;
    }
    return EndStatus(outcome, serial, "an update");
}

}  // namespace

// kvd03-cli restore SERIAL --backup FILE: the backup's settings written to a
// running device of its model and verified; a file that does not fit is
// refused before anything is sent.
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
        if (Narrow(d.serialNumber) == options.serial) found = &d;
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
    if (backup.productId != found->productId) {
        const ProductEntry* product = FindProduct(found->productId);
        Complain("the backup is of a " + Printable(backup.model) + ", the device " +
                 options.serial +
                 " is a " + (product != nullptr ? product->model : "device of another model") +
                 "; nothing was written");
        return kExitUsage;
    }
    // A question on a terminal; elsewhere a refusal that names --force.
    const auto confirmed = [&](const std::string& refusal, const std::string& question) {
        if (options.force) return kExitOk;
        if (!platform::IsTerminal(stdin)) {
            Complain(refusal + ": use --force to restore it all the same");
            return kExitUsage;
        }
        std::printf("%s [y/N] ", question.c_str());
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer) ||
            (answer != "y" && answer != "Y" && answer != "yes")) {
            std::printf("Nothing was written.\n");
            return kExitNotDone;
        }
        return kExitOk;
    };
    // Texts of the file: never raw on the terminal.
    const std::string takenFrom = Printable(backup.serial), takenOn = Printable(backup.time);
    if (backup.serial != options.serial) {
        const int status = confirmed(
            "the backup was taken from the device " + takenFrom + ", not " + options.serial,
            "The backup was taken from the device " + takenFrom + " on " + takenOn +
                ". Write it to " + options.serial + "?");
        if (status != kExitOk) return status;
    }
    // Settings of a newer firmware may hold what the older one does not know.
    const std::string version = Narrow(found->versionText);
    const std::string runs = version.substr(0, kVersionTextLength);
    if (TakenOnNewerFirmware(backup, version)) {
        const int status = confirmed(
            "the backup was taken on the firmware " + Printable(backup.firmware) +
                ", newer than the " + runs + " the device " + options.serial + " runs",
            "The backup was taken on the firmware " + Printable(backup.firmware) +
                ", newer than the " +
                runs + " the device runs. Write it all the same?");
        if (status != kExitOk) return status;
    }
    std::printf("%s: restore of the settings saved on %s\n", options.serial.c_str(),
                takenOn.c_str());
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

int RunUpdate(const CliOptions& options) {
    // Several devices: one worker process each (cli/CliBox.h).
    const bool box = options.all || options.serials.size() > 1;
    platform::ProcessLock hold;
    const std::wstring only(options.serial.begin(), options.serial.end());
    if (!box && options.ifOlder) {
        // --all's worker: a device another instance talks to is left alone.
        std::string holder;
        const auto outcome =
            hold.TryTake(options.timing.lockFolder, SerialLockName(only.c_str()), &holder);
        if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
            std::printf("%s: skipped, in use by %s\n", options.serial.c_str(), holder.c_str());
            JsonSkipped(options.serial, "inUse", "in use by " + holder);
            return kExitOk;
        }
        if (outcome == platform::ProcessLock::Outcome::Failed)
            return LockUnusable(options.serial, holder);
    } else if (!box) {
        if (const int held = HoldCliDevice(options, options.serial, hold); held != kExitOk)
            return held;
    }
    // A box identifies nothing itself: each worker identifies its own device
    // (one at a time per process, so in parallel across them) and opens no
    // other; named devices are only looked for on the bus. One device: only it
    // is identified (the boot loaders stay listed, for the twins the engine
    // looks for), so a serial that is not on the bus is said at once.
    const DeviceScan scan = options.all ? DeviceScan()
                            : box       ? ListDevices(kMaxDevices)
                                        : ScanDevices(kMaxDevices, options.timing.lockFolder,
                                                      only);
    std::vector<BoxDevice> toUpdate;
    const auto boxed = [&toUpdate](const DeviceInfo& d) {
        const ProductEntry* product = FindProduct(d.productId);
        const FirmwareImage* image = PackageImage(d.imageIndex);
        toUpdate.push_back({Narrow(d.serialNumber), d.productId,
                            product != nullptr ? product->model : "", Narrow(d.versionText),
                            image != nullptr ? image->name : ""});
    };
    // An unfinished update whose device is not running (in its boot loader,
    // which cannot tell its serial, or unplugged) is finished by recover.
    const auto skipped = [](const JournalRecord& r, const char* how) {
        std::printf("%s: %s%s; it is not running (in its boot loader or unplugged). To finish "
                    "it: %s\n",
                    Printable(r.serial).c_str(), how, UnfinishedText(r).c_str(),
                    RecoverCommand(Printable(r.serial)).c_str());
    };
    if (options.serials.size() > 1) {
        int status = kExitOk;
        for (const std::string& serial : options.serials) {
            const auto found = std::find_if(
                scan.devices.begin(), scan.devices.end(),
                [&serial](const DeviceInfo& d) { return Narrow(d.serialNumber) == serial; });
            JournalRecord open;
            if (found != scan.devices.end()) {
                boxed(*found);
                continue;
            }
            if (OpenRecordOf(options, serial, open)) {
                skipped(open, "");
                JsonSkipped(serial, "unfinished", UnfinishedText(open));
                if (status == kExitOk) status = kExitNotDone;
                continue;
            }
            Complain("no device with the serial number " + serial);
            JsonSkipped(serial, "noDevice", "no device with this serial number");
            if (status == kExitOk) status = kExitNoDevice;
        }
        if (toUpdate.empty()) return status;
        const int updated = RunBox(toUpdate, options);
        return status == kExitOk ? updated : status;
    }
    if (!options.all) {
        for (const DeviceInfo& d : scan.devices) {
            if (Narrow(d.serialNumber) != options.serial) continue;
            if (!RunsBootLoader(d) && !OnlyOneAnswersTo(options.serial)) return kExitNotDone;
            return options.ifOlder ? UpdateIfOlder(d, options) : UpdateOne(d, options);
        }
        JournalRecord open;
        if (OpenRecordOf(options, options.serial, open)) {
            skipped(open, "");
            return kExitNotDone;
        }
        Complain("no device with the serial number " + options.serial);
        return kExitNoDevice;
    }
    // --all: a worker for every running device, which updates it only when it
    // is older than the package's image (--if-older); boot loaders and
    // unfinished updates of devices not running are named here.
    int status = kExitOk;
    for (const ProductEntry& product : kProducts) {
        for (unsigned n = CountBootLoaders(product.productId); n > 0; --n) {
            const std::string boot = Narrow(product.bootSerial);
            std::printf("%s: skipped: it waits in its boot loader (update it by its serial "
                        "number with --image)\n",
                        boot.c_str());
            JsonSkipped(boot, "bootLoader", "it waits in its boot loader");
        }
        for (const std::wstring& serial : RunningSerials(product.productId))
            if (toUpdate.size() < kMaxDevices)
                toUpdate.push_back({Narrow(serial.c_str()), product.productId, product.model,
                                    "", ""});
    }
    std::fflush(stdout);
    for (const JournalRecord& r : OpenJournals(CliDataFolder(options))) {
        const bool running = std::any_of(toUpdate.begin(), toUpdate.end(),
                                         [&r](const BoxDevice& d) { return d.serial == r.serial; });
        if (running) continue;
        skipped(r, "skipped: ");
        JsonSkipped(r.serial, "unfinished", UnfinishedText(r));
        status = kExitNotDone;
    }
    if (toUpdate.empty()) {
        std::printf("No device to update.\n");
        return status == kExitOk ? kExitNoDevice : status;
    }
    const int one = RunBox(toUpdate, options);
    return status == kExitOk ? one : status;
}

namespace {

// Where recover finds the device before it starts, said in one line; false
// (the status in exit) when it cannot go on from there.
bool RecoverCanStart(const JournalRecord& record, const RecordDevice& found, int& exit) {
    const std::string& serial = record.serial;
    using W = DeviceStanding::Where;
    switch (found.seen.where) {
    case W::Running:
        std::printf("%s: runs %s\n", serial.c_str(), found.seen.firmware.c_str());
        if (RecordOfAnotherHost(record))
            std::printf("%s: the record was written on %s; the device here must prove to be the "
                        "same unit (identity block and IMEI) before anything is written\n",
                        serial.c_str(), Printable(record.host).c_str());
        return true;
    case W::BootLoader:
        if (RecordOfAnotherHost(record)) {
            Complain("the record of " + serial + " was written on " + Printable(record.host) +
                     ": a boot loader here cannot be told to be that device. Nothing was "
                     "written; finish the update on " + Printable(record.host));
            exit = kExitNotDone;
            return false;
        }
        std::printf("%s: waits in its boot loader (%s)\n", serial.c_str(),
                    Narrow(found.device.serialNumber).c_str());
        return true;
    case W::SeveralBootLoaders:
        std::printf("%s: Code (%d) %u devices of this model wait in their boot loader and "
                    "cannot be told apart: nothing was written. Unplug all but this one, then "
                    "run %s again.\n",
                    serial.c_str(), int(kFailOtherBootLoader), found.seen.bootLoaders,
                    RecoverCommand(serial).c_str());
        exit = kExitUpdateFailed;
        return false;
    case W::Absent:
    case W::NotLooked: break;
    }
    Complain("the device " + serial + " is not on the bus: plug it in, then run " +
             RecoverCommand(serial) + " again");
    exit = kExitNoDevice;
    return false;
}

}  // namespace

// kvd03-cli recover SERIAL: the engine finishes the update the open record of
// SERIAL names, from wherever the device stands (UpdateEngine::SetRecover);
// "Update Ok!" only once the record's image runs and every setting of its
// backup is verified on the device.
int RunRecover(const CliOptions& options) {
    // The record is read under the device's lock: another instance may be
    // moving it on.
    platform::ProcessLock hold;
    if (const int held = HoldCliDevice(options, options.serial, hold); held != kExitOk) return held;
    return RecoverHeld(options);
}

int RecoverHeld(const CliOptions& options) {
    const std::string& serial = options.serial;
    JournalRecord record;
    if (!ReadJournal(CliDataFolder(options), serial, record)) {
        Complain("no update of the device " + serial + " is recorded in " +
                 CliDataFolder(options).utf8_string());
        return kExitNoDevice;
    }
    if (!record.open) {
        std::printf("%s: nothing to finish: its last update ended (%s)\n", serial.c_str(),
                    Printable(record.updated).c_str());
        return kExitOk;
    }
    // A damaged record does not say where the update stopped: the newest
    // backup of the device is offered, nothing is written.
    if (record.damaged) {
        Complain("the journal record of " + serial + " is damaged: where its update stopped is "
                 "not known. Nothing was written." +
                 (record.backup.empty()
                      ? std::string(" No backup of it is kept here.")
                      : " Its newest backup: " + Printable(record.backup) + "; to write it to "
                        "the device: kvd03-cli restore " + serial + " --backup " +
                        Printable(record.backup)));
        return kExitNotDone;
    }
    std::printf("%s: %s\n", serial.c_str(), UnfinishedText(record).c_str());
    std::fflush(stdout);
    const uint32_t waitMs =
        static_cast<uint32_t>(options.timing.rebootTicks * options.timing.stepMs);
    const RecordDevice found = FindRecordDevice(record, options.timing.lockFolder, waitMs,
                                                [] { return platform::StopRequested(); });
    int exit = kExitOk;
    if (!RecoverCanStart(record, found, exit)) return exit;
    if (!OnlyOneAnswersTo(serial)) return kExitNotDone;
    std::fflush(stdout);
    DeviceInfo device = found.device;
    if (RunsBootLoader(device)) {
        const int image = CompatibleImage(device, record.image);
        if (image >= 0) ApplyChosenImage(device, image);
    }
    JsonDeviceStarted(serial, record.model, record.oldFirmware, record.image);
    UpdateRunOptions run;
    run.recover = &record;
    const UpdateOutcome outcome = RunEngine(device, serial, options, run);
    if (outcome.end == UpdateOutcome::End::Refused) {
        Complain("the update of " + serial + " cannot be finished: " + outcome.refusal +
                 "; nothing was written");
        return kExitUpdateFailed;
    }
    if (outcome.end == UpdateOutcome::End::Quiet) {
        std::printf("%s: ended before it was finished. To finish it: %s\n", serial.c_str(),
                    RecoverCommand(serial).c_str());
        return kExitNotDone;
    }
    return EndStatus(outcome, serial, "its recover");
}
