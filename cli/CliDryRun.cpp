// kvd03-cli update ... --dry-run: what update would do with the same
// arguments, device by device - updated (from, to), or left alone and why -
// from one look at the bus. Nothing is written to any device or file: no
// session, no backup, no journal record, no history line; no device leaves
// its firmware.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"

namespace {

struct Plan {
    std::string serial, model, from, to;
    bool update = false;
    std::string reason, advice;  // why it is left alone, what the user can do
    int exit = kExitOk;          // the status update would have for it
};

// The package image named name, if it fits the product; -1 otherwise.
int FittingImage(uint16_t productId, const std::string& name) {
    const std::vector<std::string> fitting = ImagesFor(productId);
    if (std::find(fitting.begin(), fitting.end(), name) == fitting.end()) return -1;
    for (unsigned i = 0; i < kFirmwareImageCount; ++i)
        if (name == kFirmwarePackage[i].name) return static_cast<int>(i);
    return -1;
}

// The decision update makes for a device on the bus, before it sends anything.
Plan PlanFor(DeviceInfo d, const CliOptions& options, const DeviceScan& scan,
             const std::vector<JournalRecord>& open, const std::vector<HistoryRecord>& history) {
    Plan p;
    p.serial = DeviceText(d.serialNumber);
    const ProductEntry* product = FindProduct(d.productId);
    p.model = product != nullptr ? product->model : "";
    p.from = DeviceText(d.versionText);
    const auto leave = [&p](const std::string& reason, const std::string& advice, int exit) {
        p.reason = reason;
        p.advice = advice;
        p.exit = exit;
        return p;
    };
    const auto busy = scan.busy.find(d.serialNumber);
    if (busy != scan.busy.end())
        return leave("in use by " + busy->second, "", options.all ? kExitOk : kExitNotDone);
    const JournalRecord* unfinished = RunsBootLoader(d) ? nullptr : FindOpenJournal(open, p.serial);
    if (unfinished != nullptr && !options.discardUnfinished && options.all) {
        // --all finishes it, as recover does.
        p.update = true;
        p.to = unfinished->image;
        p.advice = "its unfinished update is finished (" + RecoverCommand(p.serial) +
                   "), its settings written back from " + unfinished->backup;
        return p;
    }
    if (unfinished != nullptr && !options.discardUnfinished)
        return leave("its update did not finish - settings in a backup: " + unfinished->backup,
                     "to finish it: " + RecoverCommand(p.serial), kExitNotDone);
    if (!options.image.empty() && !options.all) {
        const int index = FittingImage(d.productId, options.image);
        if (index < 0)
            return leave("the image " + options.image + " does not fit it", "", kExitNoDevice);
        ApplyChosenImage(d, index);
    }
    const BootLoaderOwner owner =
        RunsBootLoader(d) ? OwnerOfBootLoader(d.productId, open, history) : BootLoaderOwner();
    if (RunsBootLoader(d) && !options.all && d.imageIndex < 0 && owner.source == "journal") {
        // update BOOTSERIAL finishes the unfinished update its record names.
        const int index = FittingImage(d.productId, owner.image);
        if (index >= 0) ApplyChosenImage(d, index);
        p.advice = "it may be " + owner.serial +
                   ": its unfinished update is finished, its "
                   "settings written back";
    }
    if (RunsBootLoader(d) && (options.all || d.imageIndex < 0))
        return leave("it waits in its boot loader",
                     BootLoaderAdvice(d.productId, owner) + "; name one with --image",
                     options.all ? kExitOk : kExitNoDevice);
    const Skip skip = SkipReason(d, options.reinstall || unfinished != nullptr);
    if (const FirmwareImage* image = PackageImage(d.imageIndex)) p.to = image->name;
    if (!skip.reason.empty()) {
        // --all leaves the devices that are not older alone without a fault.
        const bool fault = !options.all || skip.exit == kExitUnreachable;
        return leave("it " + skip.reason, skip.advice, fault ? skip.exit : kExitOk);
    }
    p.update = true;
    return p;
}

Plan Missing(const std::string& serial, const std::vector<JournalRecord>& open) {
    Plan p;
    p.serial = serial;
    if (const JournalRecord* r = FindOpenJournal(open, serial)) {
        p.model = r->model;
        p.reason = "its update did not finish - settings in a backup: " + r->backup +
                   "; it is not running (in its boot loader or unplugged)";
        p.advice = "to finish it: " + RecoverCommand(serial);
        p.exit = kExitNotDone;
        return p;
    }
    p.reason = "no device with this serial number";
    p.exit = kExitNoDevice;
    return p;
}

void Say(const Plan& p) {
    if (p.update)
        std::printf("%s: would be updated: %s -> %s%s\n", p.serial.c_str(),
                    p.from.empty() ? "(in its boot loader)" : WithoutDash(p.from).c_str(),
                    p.to.c_str(), p.advice.empty() ? "" : (" (" + p.advice + ")").c_str());
    else
        std::printf("%s: would be left alone: %s%s\n", p.serial.c_str(), p.reason.c_str(),
                    p.advice.empty() ? "" : (" (" + p.advice + ")").c_str());
    UpdateEvent e;
    e.kind = UpdateEventKind::Plan;
    e.device = p.serial;
    e.model = p.model;
    e.from = p.from;
    e.to = p.to;
    e.update = p.update;
    e.reason = p.reason;
    e.advice = p.advice;
    e.exit = p.exit;
    EmitEvent(e);
}

}  // namespace

int RunDryRun(const CliOptions& options) {
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder);
    const std::vector<JournalRecord> open = OpenJournals(CliDataFolder(options));
    const std::vector<HistoryRecord> history = ReadHistory(CliDataFolder(options));
    std::vector<Plan> plans;
    if (options.all) {
        for (const DeviceInfo& d : scan.devices)
            plans.push_back(PlanFor(d, options, scan, open, history));
        // Unfinished updates whose device is not running: recover first.
        for (const JournalRecord& r : open)
            if (std::none_of(plans.begin(), plans.end(),
                             [&r](const Plan& p) { return p.serial == r.serial; }))
                plans.push_back(Missing(r.serial, open));
    } else {
        for (const std::string& serial : options.serials) {
            const auto found = std::find_if(
                scan.devices.begin(), scan.devices.end(),
                [&serial](const DeviceInfo& d) { return DeviceText(d.serialNumber) == serial; });
            plans.push_back(found != scan.devices.end()
                                ? PlanFor(*found, options, scan, open, history)
                                : Missing(serial, open));
        }
    }
    int status = kExitOk;
    unsigned updates = 0;
    for (const Plan& p : plans) {
        Say(p);
        updates += p.update ? 1 : 0;
        if (status == kExitOk) status = p.exit;
    }
    std::printf("Dry run: nothing was written. %u of %zu device%s would be updated.\n", updates,
                plans.size(), plans.size() == 1 ? "" : "s");
    if (status == kExitOk && updates == 0) status = kExitNoDevice;
    return status;
}
