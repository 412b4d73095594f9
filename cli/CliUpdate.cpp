// kvd03-cli update: one device, or several (every updatable one with --all) at
// once, one worker process each (cli/CliBox.h); units of one model take turns
// in their boot loader, which they share the identity of.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "cli/CliBox.h"
#include "cli/CliJson.h"
#include "common/Products.h"
#include "common/WideText.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/UpdateJournal.h"
#include "engine/UpdateRun.h"
#include "package/PackageMatch.h"
#include "platform/ProcessLock.h"

Skip SkipReason(const DeviceInfo& d, bool reinstall) {
    if (RunsBootLoader(d)) {
        if (d.imageIndex < 0)
            return {"waits in its boot loader", "name its image with --image", kExitNoDevice,
                    "bootLoader"};
        return {};
    }
    // A device whose firmware is not known is never updated: no image can be
    // told to fit it (the device list blocks it the same way).
    const std::string version = DeviceText(d.versionText);
    if (version.empty())
        return {"did not tell its firmware version (asked twice)", "check the cable and try again",
                kExitUnreachable, "versionUnknown"};
    const FirmwareImage* image = PackageImage(d.imageIndex);
    if (d.updateBlocked != 0 || image == nullptr)
        return {"runs a firmware the package has no image for (" + version + ")", "", kExitNoDevice,
                "noImage"};
    int order = 0;
    const bool comparable = CompareFirmwareVersions(version.c_str(), image->name, order);
    if (reinstall || (comparable && order < 0)) return {};
    wchar_t shortImage[7];
    ShortVersion(image->name, shortImage);
    const std::string offered = DeviceText(shortImage);
    if (!comparable)
        return {
            "runs a firmware whose version cannot be compared with the package's (" + version + ")",
            "--reinstall flashes " + std::string(image->name) + " all the same", kExitNoDevice,
            "notComparable"};
    if (order == 0)
        return {"is up to date (" + offered + ")", "--reinstall flashes it again", kExitNoDevice,
                "upToDate"};
    return {"runs a newer firmware (" + DeviceText(d.firmwareVersion) + ") than the package's (" +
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
    const std::string serial = DeviceText(d.serialNumber);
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

// Its settings since the burn are blank: read as a new backup they would
// take the place of the real one. An unfinished update of serial is refused
// (false, having said so) unless --discard-unfinished drops it (discarded).
bool MayStartOver(const CliOptions& options, const std::string& serial, bool& discarded) {
    JournalRecord open;
    discarded = OpenRecordOf(options, serial, open);
    if (!discarded) return true;
    if (!options.discardUnfinished) {
        std::printf("%s: %s. Nothing was done. To finish it: %s\n", serial.c_str(),
                    UnfinishedText(open).c_str(), RecoverCommand(serial).c_str());
        return false;
    }
    std::printf(
        "%s: the unfinished update is discarded (--discard-unfinished); its backup "
        "stays in %s\n",
        serial.c_str(), Printable(open.backup).c_str());
    return true;
}

// A boot loader may be the device of an unfinished update: then this is
// that update's recover (the record's image unless --image names another),
// and its settings go back in the same run. The record (kept in openRecords),
// or nullptr.
const JournalRecord* BootLoaderRecord(DeviceInfo& d, const CliOptions& options,
                                      std::vector<JournalRecord>& openRecords) {
    if (!RunsBootLoader(d)) return nullptr;
    openRecords = OpenJournals(CliDataFolder(options));
    std::vector<std::string> running;
    for (const std::wstring& s : RunningSerials(d.productId))
        running.push_back(DeviceText(s.c_str()));
    const JournalRecord* record = RecordOfBootLoader(openRecords, d.productId, running);
    if (record != nullptr && d.imageIndex < 0) {
        const int index = CompatibleImage(d, record->image);
        if (index >= 0) ApplyChosenImage(d, index);
    }
    return record;
}

// The update of d (the unfinished one of record when there is one) run, and
// what it leaves said after the engine's last line.
int RunUpdateOf(const DeviceInfo& d, const std::string& serial, const CliOptions& options,
                const JournalRecord* record) {
    std::printf("%s: %s -> %s\n", serial.c_str(), DeviceText(d.versionText).c_str(),
                kFirmwarePackage[d.imageIndex].name);
    std::fflush(stdout);
    const ProductEntry* product = FindProduct(d.productId);
    JsonDeviceStarted(serial, product != nullptr ? product->model : "", DeviceText(d.versionText),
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
                    DeviceText(outcome.returnedSerial.c_str()).c_str());
    if (outcome.end == UpdateOutcome::End::Succeeded && RunsBootLoader(d) && record == nullptr)
        std::printf(
            "%s: no settings were carried over: no unfinished update of this device is "
            "recorded here, so it runs the new firmware with blank settings\n",
            serial.c_str());
    // Stopped before 0xFC: nothing changed, nothing to finish.
    JournalRecord open;
    if (outcome.end == UpdateOutcome::End::Failed && outcome.code == kFailStopped &&
        !OpenRecordOf(options, serial, open)) {
        JsonReason("stopped");
        return kExitNotDone;
    }
    return EndStatus(outcome, serial, "an update");
}

int UpdateOne(DeviceInfo d, const CliOptions& options) {
    const std::string serial = DeviceText(d.serialNumber);
    bool discarded = false;
    if (!MayStartOver(options, serial, discarded)) return kExitNotDone;
    if (!options.image.empty()) {
        const int index = CompatibleImage(d, options.image);
        if (index < 0) {
            JsonReason("imageDoesNotFit");
            Complain("the image " + options.image + " does not fit the device " + serial);
            return kExitNoDevice;
        }
        ApplyChosenImage(d, index);
    }
    std::vector<JournalRecord> openRecords;
    const JournalRecord* record = BootLoaderRecord(d, options, openRecords);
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
    return RunUpdateOf(d, serial, options, record);
}


// The lock of update SERIAL's device, taken before it is looked at: false
// (the status in exit) when the update cannot go on.
bool HoldForUpdate(const CliOptions& options, platform::ProcessLock& hold, int& exit) {
    if (!options.ifOlder) {
        exit = HoldCliDevice(options, options.serial, hold);
        return exit == kExitOk;
    }
    // --all's worker: a device another instance talks to is left alone.
    const std::wstring only = Widen(options.serial);
    std::string holder;
    const auto outcome =
        hold.TryTake(options.timing.lockFolder, SerialLockName(only.c_str()), &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        std::printf("%s: skipped, in use by %s\n", options.serial.c_str(), holder.c_str());
        JsonSkipped(options.serial, "inUse", "in use by " + holder);
        exit = kExitOk;
        return false;
    }
    if (outcome == platform::ProcessLock::Outcome::Failed) {
        exit = LockUnusable(options.serial, holder);
        return false;
    }
    return true;
}

// A device of the box, as the scan saw it.
BoxDevice BoxDeviceOf(const DeviceInfo& d) {
    const ProductEntry* product = FindProduct(d.productId);
    const FirmwareImage* image = PackageImage(d.imageIndex);
    return {DeviceText(d.serialNumber), d.productId, product != nullptr ? product->model : "",
            DeviceText(d.versionText), image != nullptr ? image->name : ""};
}

// An unfinished update whose device is not running (in its boot loader,
// which cannot tell its serial, or unplugged) is finished by recover.
void SayNotRunning(const JournalRecord& r, const char* how) {
    std::printf(
        "%s: %s%s; it is not running (in its boot loader or unplugged). To finish "
        "it: %s\n",
        Printable(r.serial).c_str(), how, UnfinishedText(r).c_str(),
        RecoverCommand(Printable(r.serial)).c_str());
}

// update S1 S2 ...: a box of the named devices found on the bus; each one
// missing is said (and its status counted) first.
int UpdateNamed(const CliOptions& options, const DeviceScan& scan) {
    std::vector<BoxDevice> toUpdate;
    int status = kExitOk;
    for (const std::string& serial : options.serials) {
        const auto found = std::find_if(
            scan.devices.begin(), scan.devices.end(),
            [&serial](const DeviceInfo& d) { return DeviceText(d.serialNumber) == serial; });
        JournalRecord open;
        if (found != scan.devices.end()) {
            toUpdate.push_back(BoxDeviceOf(*found));
            continue;
        }
        if (OpenRecordOf(options, serial, open)) {
            SayNotRunning(open, "");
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

// update SERIAL: the device of that serial number, in this process.
int UpdateSerial(const CliOptions& options, const DeviceScan& scan) {
    for (const DeviceInfo& d : scan.devices) {
        if (DeviceText(d.serialNumber) != options.serial) continue;
        if (!RunsBootLoader(d) && !OnlyOneAnswersTo(options.serial)) return kExitNotDone;
        return options.ifOlder ? UpdateIfOlder(d, options) : UpdateOne(d, options);
    }
    JournalRecord open;
    if (OpenRecordOf(options, options.serial, open)) {
        SayNotRunning(open, "");
        return kExitNotDone;
    }
    Complain("no device with the serial number " + options.serial);
    return kExitNoDevice;
}

// --all: a worker for every running device, which updates it only when it
// is older than the package's image (--if-older); boot loaders and
// unfinished updates of devices not running are named here.
int UpdateAll(const CliOptions& options) {
    std::vector<BoxDevice> toUpdate;
    int status = kExitOk;
    for (const ProductEntry& product : kProducts) {
        for (unsigned n = CountBootLoaders(product.productId); n > 0; --n) {
            const std::string boot = DeviceText(product.bootSerial);
            std::printf(
                "%s: skipped: it waits in its boot loader (update it by its serial "
                "number with --image)\n",
                boot.c_str());
            JsonSkipped(boot, "bootLoader", "it waits in its boot loader");
        }
        for (const std::wstring& serial : RunningSerials(product.productId))
            if (toUpdate.size() < kMaxDevices)
                toUpdate.push_back(
                    {DeviceText(serial.c_str()), product.productId, product.model, "", ""});
    }
    std::fflush(stdout);
    for (const JournalRecord& r : OpenJournals(CliDataFolder(options))) {
        const bool running = std::any_of(toUpdate.begin(), toUpdate.end(),
                                         [&r](const BoxDevice& d) { return d.serial == r.serial; });
        if (running) continue;
        SayNotRunning(r, "skipped: ");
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

}  // namespace

int RunUpdate(const CliOptions& options) {
    // Several devices: one worker process each (cli/CliBox.h).
    const bool box = options.all || options.serials.size() > 1;
    platform::ProcessLock hold;
    int exit = kExitOk;
    if (!box && !HoldForUpdate(options, hold, exit)) return exit;
    if (options.all) return UpdateAll(options);
    // A box identifies nothing itself: each worker identifies its own device
    // (one at a time per process, so in parallel across them) and opens no
    // other; named devices are only looked for on the bus. One device: only it
    // is identified (the boot loaders stay listed, for the twins the engine
    // looks for), so a serial that is not on the bus is said at once.
    if (box) return UpdateNamed(options, ListDevices(kMaxDevices));
    const std::wstring only = Widen(options.serial);
    return UpdateSerial(options, ScanDevices(kMaxDevices, options.timing.lockFolder, only));
}
