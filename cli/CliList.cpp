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
#include "devices/UpdateRules.h"
#include "package/FirmwareImage.h"
#include "engine/SettingsBackup.h"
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

nlohmann::json UnfinishedJson(const JournalRecord& r) {
    return {{"backup", r.backup},   {"stage", r.stage},         {"image", r.image},
            {"started", r.started}, {"oldFirmware", r.oldFirmware},
            {"command", RecoverCommand(r.serial)}, {"damaged", r.damaged}};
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

}  // namespace

int RunList(const CliOptions& options) {
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder);
    // Devices another instance talks to: listed, not opened.
    const auto busyWith = [&scan](const DeviceInfo& d) {
        const auto found = scan.busy.find(d.serialNumber);
        return found != scan.busy.end() ? found->second : std::string();
    };
    // Updates that did not finish; those whose device is not listed running
    // (in its boot loader, or unplugged) are shown on their own.
    const std::vector<JournalRecord> open = OpenJournals(CliDataFolder(options));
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
            devices.push_back({
                {"productId", d.productId},
                {"model", product ? product->model : ""},
                {"name", Narrow(d.productName)},
                {"serial", Narrow(d.serialNumber)},
                {"mode", ModeOf(d)},
                {"firmware", Narrow(d.firmwareVersion)},
                {"versionText", Narrow(d.versionText)},
                {"packageVersion", Narrow(d.imageFound ? d.packageVersion : kNoVersion)},
                {"image", hasImage ? kFirmwarePackage[d.imageIndex].name : ""},
                {"updatable", d.updateBlocked == 0},
                {"busy", busyWith(d)},
            });
            if (const JournalRecord* r = unfinishedOf(d))
                devices.back()["unfinished"] = UnfinishedJson(*r);
        }
        nlohmann::json out = {{"devices", devices}};
        if (!elsewhere.empty()) {
            nlohmann::json list = nlohmann::json::array();
            for (const JournalRecord* r : elsewhere) {
                nlohmann::json one = UnfinishedJson(*r);
                one["serial"] = r->serial;
                one["model"] = r->model;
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
        const std::string image = !busy.empty() ? "(in use by " + busy + ")"
                                  : hasImage     ? kFirmwarePackage[d.imageIndex].name
                                                 : "-";
        std::printf("%-10s %-20s %-5s %-9s %-9s %s%s%s\n", product ? product->model : "?",
                    Narrow(d.serialNumber).c_str(), ModeOf(d), Narrow(d.firmwareVersion).c_str(),
                    Narrow(d.imageFound ? d.packageVersion : kNoVersion).c_str(), image.c_str(),
                    r ? "  " : "", r ? UnfinishedMark(*r) : "");
    }
    for (const JournalRecord& r : open) {
        // The record's texts come from a file: never raw on the terminal.
        const std::string serial = Printable(r.serial), backup = Printable(r.backup);
        if (r.damaged)
            std::printf("\n%s: %s; the newest backup of it: %s.\n", serial.c_str(), kDamagedMark,
                        r.backup.empty() ? "none" : backup.c_str());
        else
            std::printf("\n%s (%s): %s: %s (stage %s, image %s).\n", serial.c_str(),
                        Printable(r.model).c_str(), kUnfinishedMark, backup.c_str(),
                        Printable(r.stage).c_str(), Printable(r.image).c_str());
        if (std::find(elsewhere.begin(), elsewhere.end(), &r) != elsewhere.end()) {
            const std::vector<std::string> boot = BootLoadersOf(scan, r.productId);
            if (boot.empty())
                std::printf("  It is not on the bus: plug it in.\n");
            else
                std::printf("  It is not listed running; the %s boot loader %s may be it.\n",
                            Printable(r.model).c_str(), boot.front().c_str());
        }
        std::printf("  To finish it: %s\n", RecoverCommand(serial).c_str());
    }
    return kExitOk;
}
