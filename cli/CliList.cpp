// kvd03-cli list: the device list's rows as text or JSON.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "common/Products.h"
#include "common/WideText.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/HelperIdentification.h"
#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateJournal.h"
#include "package/FirmwareImage.h"
#include "package/PackageMatch.h"
#include "platform/ChildProcess.h"

std::string DeviceText(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    return out;
}

const char* ModeOf(const DeviceInfo& d) { return RunsBootLoader(d) ? "boot" : "app"; }

// Prints to standard error and offers the text to the JSON report, where it becomes the result's
// advice unless a failure code is already recorded.
void Complain(const std::string& text) {
    std::fprintf(stderr, "kvd03-cli: %s\n", text.c_str());
    JsonComplaint(text);
}

namespace {

nlohmann::json UnfinishedJson(const JournalRecord& r) {
    return {{"backup", TextOrNull(r.backup)},
            {"stage", r.stage},
            {"image", TextOrNull(r.image)},
            {"started", TextOrNull(r.started)},
            {"oldFirmware", FirmwareText(r.oldFirmware)},
            {"command", RecoverCommand(r.serial)},
            {"damaged", r.damaged}};
}

// A version as the list shows it ("01.047"); null for the placeholders of a
// version not known ("--.---") or still to be chosen ("??.???").
nlohmann::json VersionJson(const wchar_t* shown) {
    const std::string text = DeviceText(shown);
    if (text == DeviceText(kNoVersion) || text == DeviceText(kVersionToChoose)) return nullptr;
    return TextOrNull(text);
}

// True only when the package's image is newer than the firmware the device
// runs; null when that is not known (a boot loader, a firmware not told or not
// comparable, no image).
nlohmann::json NeedsUpdate(const DeviceInfo& d) {
    const FirmwareImage* image = PackageImage(d.imageIndex);
    const std::string version = DeviceText(d.versionText);
    int order = 0;
    if (RunsBootLoader(d) || image == nullptr || version.empty() ||
        !CompareFirmwareVersions(version.c_str(), image->name, order))
        return nullptr;
    return order < 0;
}

// The boot loaders of a model on the bus: a device that cannot tell its
// serial may be the one of an unfinished update.
std::vector<std::string> BootLoadersOf(const DeviceScan& scan, int productId) {
    std::vector<std::string> serials;
    for (const DeviceInfo& d : scan.devices)
        if (d.productId == productId && RunsBootLoader(d))
            serials.push_back(DeviceText(d.serialNumber));
    return serials;
}

// list --worker: the one line of a helper that identifies a device for its parent.
int RunListWorker(const CliOptions& options) {
    const std::wstring serial = Widen(options.serial);
    const DeviceInfo d = RunningRecord(options.listProduct, serial.c_str());
    std::printf("%s\n", HelperLine(d, options.timing.lockFolder).c_str());
    return kExitOk;
}

// What the list shows, from one scan of the bus and the data folder.
struct Listing {
    DeviceScan scan;
    // Updates that did not finish; those whose device is not listed running
    // (in its boot loader, or unplugged) are shown on their own.
    std::vector<JournalRecord> open;
    std::vector<HistoryRecord> history;
    std::vector<const JournalRecord*> elsewhere;

    // Who talks to a device (another instance): listed, not opened.
    std::string BusyWith(const DeviceInfo& d) const {
        const auto found = scan.busy.find(d.serialNumber);
        return found != scan.busy.end() ? found->second : std::string();
    }
    const JournalRecord* UnfinishedOf(const DeviceInfo& d) const {
        return RunsBootLoader(d) ? nullptr : FindOpenJournal(open, DeviceText(d.serialNumber));
    }
};

void FindElsewhere(Listing& list) {
    for (const JournalRecord& r : list.open) {
        bool listed = false;
        for (const DeviceInfo& d : list.scan.devices)
            listed = listed || (!RunsBootLoader(d) && DeviceText(d.serialNumber) == r.serial);
        if (!listed) list.elsewhere.push_back(&r);
    }
}

nlohmann::json DeviceJson(const DeviceInfo& d, const Listing& list) {
    const ProductEntry* product = FindProduct(d.productId);
    const bool hasImage = d.imageIndex >= 0 && d.imageIndex < int(kFirmwareImageCount);
    const std::string busy = list.BusyWith(d);
    const JournalRecord* unfinished = list.UnfinishedOf(d);
    nlohmann::json row = {
        {"productId", d.productId},
        {"model", TextOrNull(product ? product->model : "")},
        {"name", TextOrNull(DeviceText(d.productName))},
        {"serial", DeviceText(d.serialNumber)},
        {"mode", ModeOf(d)},
        {"firmware", VersionJson(d.firmwareVersion)},
        {"versionText", FirmwareText(DeviceText(d.versionText))},
        {"versionTextRaw", TextOrNull(DeviceText(d.versionText))},
        {"packageVersion", d.imageFound ? VersionJson(d.packageVersion) : nullptr},
        {"image", TextOrNull(hasImage ? kFirmwarePackage[d.imageIndex].name : "")},
        {"needsUpdate", NeedsUpdate(d)},
        {"busy", busy},
    };
    if (unfinished != nullptr) row["unfinished"] = UnfinishedJson(*unfinished);
    if (RunsBootLoader(d)) {
        // It cannot tell what it is: what the records know, what fits it.
        const BootLoaderOwner owner = OwnerOfBootLoader(d.productId, list.open, list.history);
        row["belongsTo"] = owner.serial.empty()
                               ? nlohmann::json()
                               : nlohmann::json({{"serial", owner.serial},
                                                 {"image", TextOrNull(owner.image)},
                                                 {"source", owner.source}});
        row["images"] = ImagesFor(d.productId);
        row["updatable"] = !row["images"].empty();
    } else {
        // update SERIAL would flash it now (without --reinstall).
        row["updatable"] =
            busy.empty() && unfinished == nullptr && SkipReason(d, false).reason.empty();
    }
    return row;
}

void PrintJson(const Listing& list) {
    nlohmann::json devices = nlohmann::json::array();
    for (const DeviceInfo& d : list.scan.devices) devices.push_back(DeviceJson(d, list));
    nlohmann::json out = {{"format", kJsonFormat}, {"devices", devices}};
    if (!list.elsewhere.empty()) {
        nlohmann::json unfinished = nlohmann::json::array();
        for (const JournalRecord* r : list.elsewhere) {
            nlohmann::json one = UnfinishedJson(*r);
            one["serial"] = r->serial;
            one["model"] = TextOrNull(r->model);
            one["productId"] = r->productId;
            one["bootLoaders"] = BootLoadersOf(list.scan, r->productId);
            unfinished.push_back(one);
        }
        out["unfinished"] = unfinished;
    }
    std::cout << out.dump(2) << "\n";
}

void PrintTable(const Listing& list) {
    const DeviceScan& scan = list.scan;
    if (scan.devices.empty()) {
        std::cout << "No device found. Check the cable and, on Linux, the udev rule.\n";
    }
    if (!scan.devices.empty())
        std::printf("%-10s %-20s %-5s %-9s %-9s %s\n", "MODEL", "SERIAL", "MODE", "FIRMWARE",
                    "PACKAGE", "IMAGE");
    for (const DeviceInfo& d : scan.devices) {
        const ProductEntry* product = FindProduct(d.productId);
        const bool hasImage = d.imageIndex >= 0 && d.imageIndex < int(kFirmwareImageCount);
        const JournalRecord* r = list.UnfinishedOf(d);
        const std::string busy = list.BusyWith(d);
        const std::string image = !busy.empty()       ? "(in use by " + busy + ")"
                                  : hasImage          ? kFirmwarePackage[d.imageIndex].name
                                  : RunsBootLoader(d) ? "(to choose: below)"
                                                      : "-";
        std::printf("%-10s %-20s %-5s %-9s %-9s %s%s%s\n", product ? product->model : "?",
                    DeviceText(d.serialNumber).c_str(), ModeOf(d),
                    DeviceText(d.firmwareVersion).c_str(),
                    DeviceText(d.imageFound ? d.packageVersion : kNoVersion).c_str(), image.c_str(),
                    r ? "  " : "", r ? UnfinishedMark(*r) : "");
    }
}

// Below the table: what to do with each boot loader and each unfinished update.
void PrintAdvice(const Listing& list) {
    for (const DeviceInfo& d : list.scan.devices) {
        if (!RunsBootLoader(d)) continue;
        const ProductEntry* product = FindProduct(d.productId);
        const std::string boot = DeviceText(d.serialNumber);
        std::printf(
            "\n%s: a %s in its boot loader: %s.\n  To update it: kvd03-cli update %s "
            "--image NAME\n",
            boot.c_str(), product ? product->model : "device",
            BootLoaderAdvice(d.productId, OwnerOfBootLoader(d.productId, list.open, list.history))
                .c_str(),
            boot.c_str());
    }
    for (const JournalRecord& r : list.open) {
        // The record's texts come from a file: never raw on the terminal.
        const std::string serial = Printable(r.serial), backup = Printable(r.backup);
        if (r.damaged)
            std::printf("\n%s: %s; the newest backup of it: %s.\n", serial.c_str(), kDamagedMark,
                        r.backup.empty() ? "none" : backup.c_str());
        else
            std::printf("\n%s (%s): %s: %s (stage %s, image %s).\n", serial.c_str(),
                        Printable(r.model).c_str(), kUnfinishedMark, backup.c_str(),
                        Printable(r.stage).c_str(), Printable(r.image).c_str());
        if (std::find(list.elsewhere.begin(), list.elsewhere.end(), &r) != list.elsewhere.end()) {
            const std::vector<std::string> boot = BootLoadersOf(list.scan, r.productId);
            if (boot.empty())
                std::printf("  It is not on the bus: plug it in.\n");
            else
                std::printf("  It is not listed running; the %s boot loader %s may be it.\n",
                            Printable(r.model).c_str(), boot.front().c_str());
        }
        std::printf("  To finish it: %s\n", RecoverCommand(serial).c_str());
    }
}

}  // namespace

int RunList(const CliOptions& options) {
    if (options.listProduct != 0) return RunListWorker(options);
    // Every running device identified at once, each by a helper: this program.
    IdentifyHelper helper{platform::OwnExecutable(options.program.c_str()), {}};
    if (!options.timing.dataFolder.empty())
        helper.options = {"--data-dir", options.timing.dataFolder.utf8_string()};
    Listing list;
    list.scan = ScanDevices(kMaxDevices, options.timing.lockFolder, L"", helper);
    list.open = OpenJournals(CliDataFolder(options));
    list.history = ReadHistory(CliDataFolder(options));
    FindElsewhere(list);
    if (options.json) {
        PrintJson(list);
        return kExitOk;
    }
    PrintTable(list);
    PrintAdvice(list);
    return kExitOk;
}
