// kvd03-cli list: the device list's rows as text or JSON.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "common/Products.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/HelperIdentification.h"
#include "devices/UpdateRules.h"
#include "package/FirmwareImage.h"
#include "package/PackageMatch.h"
#include "platform/ChildProcess.h"
#include "engine/UpdateJournal.h"

std::string Narrow(const wchar_t* text) {
    // Device texts are ASCII; anything else is shown as '?'.
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    return out;
}

const char* ModeOf(const DeviceInfo& d) { return RunsBootLoader(d) ? "boot" : "app"; }

void Complain(const std::string& text) {
    std::fprintf(stderr, "kvd03-cli: %s\n", text.c_str());
    JsonComplaint(text);
}

namespace {

constexpr const char* kUnfinishedMark = "update not finished - settings in a backup";

nlohmann::json UnfinishedJson(const JournalRecord& r) {
    return {{"backup", TextOrNull(r.backup)},
            {"stage", r.stage},
            {"image", TextOrNull(r.image)},
            {"started", TextOrNull(r.started)},
            {"oldFirmware", FirmwareText(r.oldFirmware)},
            {"command", RecoverCommand(r.serial)}};
}

// A version as the list shows it ("01.047"); null for the placeholders of a
// version not known ("--.---") or still to be chosen ("??.???").
nlohmann::json VersionJson(const wchar_t* shown) {
    const std::string text = Narrow(shown);
    if (text == Narrow(kNoVersion) || text == Narrow(kVersionToChoose)) return nullptr;
    return TextOrNull(text);
}

// True only when the package's image is newer than the firmware the device
// runs; null when that is not known (a boot loader, a firmware not told or not
// comparable, no image).
nlohmann::json NeedsUpdate(const DeviceInfo& d) {
    const FirmwareImage* image = PackageImage(d.imageIndex);
    const std::string version = Narrow(d.versionText);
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
            serials.push_back(Narrow(d.serialNumber));
    return serials;
}

// list --worker: the one line of a helper that identifies a device for its parent.
int RunListWorker(const CliOptions& options) {
    const std::wstring serial = wxString::FromUTF8(options.serial).ToStdWstring();
    const DeviceInfo d = RunningRecord(options.listProduct, serial.c_str());
    std::printf("%s\n", HelperLine(d, options.timing.lockFolder).c_str());
    return kExitOk;
}

}  // namespace

int RunList(const CliOptions& options) {
    if (options.listProduct != 0) return RunListWorker(options);
    // Every running device identified at once, each by a helper: this program.
    IdentifyHelper helper{platform::OwnExecutable(options.program.c_str()), {}};
    if (!options.timing.dataFolder.empty())
        helper.options = {"--data-dir", options.timing.dataFolder.utf8_string()};
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder, L"", helper);
    // Devices another instance talks to: listed, not opened.
    const auto busyWith = [&scan](const DeviceInfo& d) {
        const auto found = scan.busy.find(d.serialNumber);
        return found != scan.busy.end() ? found->second : std::string();
    };
    // Updates that did not finish; those whose device is not listed running
    // (in its boot loader, or unplugged) are shown on their own.
    const std::vector<JournalRecord> open = OpenJournals(CliDataFolder(options));
    const std::vector<HistoryRecord> history = ReadHistory(CliDataFolder(options));
    std::vector<const JournalRecord*> elsewhere;
    for (const JournalRecord& r : open) {
        bool listed = false;
        for (const DeviceInfo& d : scan.devices)
            listed = listed || (!RunsBootLoader(d) && Narrow(d.serialNumber) == r.serial);
        if (!listed) elsewhere.push_back(&r);
    }
    const auto unfinishedOf = [&](const DeviceInfo& d) {
        return RunsBootLoader(d) ? nullptr : FindOpenJournal(open, Narrow(d.serialNumber));
    };
    if (options.json) {
        nlohmann::json devices = nlohmann::json::array();
        for (const DeviceInfo& d : scan.devices) {
            const ProductEntry* product = FindProduct(d.productId);
            const bool hasImage = d.imageIndex >= 0 && d.imageIndex < int(kFirmwareImageCount);
            const std::string busy = busyWith(d);
            const JournalRecord* unfinished = unfinishedOf(d);
            nlohmann::json row = {
                {"productId", d.productId},
                {"model", TextOrNull(product ? product->model : "")},
                {"name", TextOrNull(Narrow(d.productName))},
                {"serial", Narrow(d.serialNumber)},
                {"mode", ModeOf(d)},
                {"firmware", VersionJson(d.firmwareVersion)},
                {"versionText", FirmwareText(Narrow(d.versionText))},
                {"versionTextRaw", TextOrNull(Narrow(d.versionText))},
                {"packageVersion", d.imageFound ? VersionJson(d.packageVersion) : nullptr},
                {"image", TextOrNull(hasImage ? kFirmwarePackage[d.imageIndex].name : "")},
                {"needsUpdate", NeedsUpdate(d)},
                {"busy", busy},
            };
            if (unfinished != nullptr) row["unfinished"] = UnfinishedJson(*unfinished);
            if (RunsBootLoader(d)) {
                // It cannot tell what it is: what the records know, what fits it.
                const BootLoaderOwner owner = OwnerOfBootLoader(d.productId, open, history);
                row["belongsTo"] = owner.serial.empty()
                                       ? nlohmann::json()
                                       : nlohmann::json({{"serial", owner.serial},
                                                         {"image", TextOrNull(owner.image)},
                                                         {"source", owner.source}});
                row["images"] = ImagesFor(d.productId);
                row["updatable"] = !row["images"].empty();
            } else {
                // update SERIAL would flash it now (without --reinstall).
                row["updatable"] = busy.empty() && unfinished == nullptr &&
                                   SkipReason(d, false).reason.empty();
            }
            devices.push_back(row);
        }
        nlohmann::json out = {{"format", kJsonFormat}, {"devices", devices}};
        if (!elsewhere.empty()) {
            nlohmann::json list = nlohmann::json::array();
            for (const JournalRecord* r : elsewhere) {
                nlohmann::json one = UnfinishedJson(*r);
                one["serial"] = r->serial;
                one["model"] = TextOrNull(r->model);
                one["productId"] = r->productId;
                one["bootLoaders"] = BootLoadersOf(scan, r->productId);
                list.push_back(one);
            }
            out["unfinished"] = list;
        }
        std::cout << out.dump(2) << "\n";
        return kExitOk;
    }
    if (scan.devices.empty()) {
        std::cout << "No device found. Check the cable and, on Linux, the udev rule.\n";
    }
    if (!scan.devices.empty())
        std::printf("%-10s %-20s %-5s %-9s %-9s %s\n", "MODEL", "SERIAL", "MODE", "FIRMWARE",
                    "PACKAGE", "IMAGE");
    for (const DeviceInfo& d : scan.devices) {
        const ProductEntry* product = FindProduct(d.productId);
        const bool hasImage = d.imageIndex >= 0 && d.imageIndex < int(kFirmwareImageCount);
        const JournalRecord* r = unfinishedOf(d);
        const std::string busy = busyWith(d);
        const std::string image = !busy.empty()     ? "(in use by " + busy + ")"
                                  : hasImage         ? kFirmwarePackage[d.imageIndex].name
                                  : RunsBootLoader(d) ? "(to choose: below)"
                                                     : "-";
        std::printf("%-10s %-20s %-5s %-9s %-9s %s%s%s\n", product ? product->model : "?",
                    Narrow(d.serialNumber).c_str(), ModeOf(d), Narrow(d.firmwareVersion).c_str(),
                    Narrow(d.imageFound ? d.packageVersion : kNoVersion).c_str(), image.c_str(),
                    r ? "  " : "", r ? kUnfinishedMark : "");
    }
    for (const DeviceInfo& d : scan.devices) {
        if (!RunsBootLoader(d)) continue;
        const ProductEntry* product = FindProduct(d.productId);
        const std::string boot = Narrow(d.serialNumber);
        std::printf("\n%s: a %s in its boot loader: %s.\n  To update it: kvd03-cli update %s "
                    "--image NAME\n",
                    boot.c_str(), product ? product->model : "device",
                    BootLoaderAdvice(d.productId, OwnerOfBootLoader(d.productId, open, history))
                        .c_str(),
                    boot.c_str());
    }
    for (const JournalRecord& r : open) {
        std::printf("\n%s (%s): %s: %s (stage %s, image %s).\n", r.serial.c_str(),
                    r.model.c_str(), kUnfinishedMark, r.backup.c_str(), r.stage.c_str(),
                    r.image.c_str());
        if (std::find(elsewhere.begin(), elsewhere.end(), &r) != elsewhere.end()) {
            const std::vector<std::string> boot = BootLoadersOf(scan, r.productId);
            if (boot.empty())
                std::printf("  It is not on the bus: plug it in.\n");
            else
                std::printf("  It is not listed running; the %s boot loader %s may be it.\n",
                            r.model.c_str(), boot.front().c_str());
        }
        std::printf("  To finish it: %s\n", RecoverCommand(r.serial).c_str());
    }
    return kExitOk;
}
