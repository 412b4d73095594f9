// kvd03-cli list: the device list's rows as text or JSON.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "common/Products.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/FirmwareImage.h"

namespace {
constexpr unsigned kMaxDevices = 20;
}

std::string Narrow(const wchar_t* text) {
    // Device texts are ASCII; anything else is shown as '?'.
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    return out;
}

const char* ModeOf(const DeviceInfo& d) { return RunsBootLoader(d) ? "boot" : "app"; }

void Complain(const std::string& text) { std::fprintf(stderr, "kvd03-cli: %s\n", text.c_str()); }

int RunList(const CliOptions& options) {
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder);
    // Devices another instance talks to: listed, not opened.
    const auto busyWith = [&scan](const DeviceInfo& d) {
        const auto found = scan.busy.find(d.serialNumber);
        return found != scan.busy.end() ? found->second : std::string();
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
        }
        std::cout << nlohmann::json{{"devices", devices}}.dump(2) << "\n";
        return kExitOk;
    }
    if (scan.devices.empty()) {
        std::cout << "No device found. Check the cable and, on Linux, the udev rule.\n";
        return kExitOk;
    }
    std::printf("%-10s %-20s %-5s %-9s %-9s %s\n", "MODEL", "SERIAL", "MODE", "FIRMWARE",
                "PACKAGE", "IMAGE");
    for (const DeviceInfo& d : scan.devices) {
        const ProductEntry* product = FindProduct(d.productId);
        const bool hasImage = d.imageIndex >= 0 && d.imageIndex < int(kFirmwareImageCount);
        const std::string busy = busyWith(d);
        const std::string image = !busy.empty() ? "(in use by " + busy + ")"
                                  : hasImage     ? kFirmwarePackage[d.imageIndex].name
                                                 : "-";
        std::printf("%-10s %-20s %-5s %-9s %-9s %s\n", product ? product->model : "?",
                    Narrow(d.serialNumber).c_str(), ModeOf(d), Narrow(d.firmwareVersion).c_str(),
                    Narrow(d.imageFound ? d.packageVersion : kNoVersion).c_str(), image.c_str());
    }
    return kExitOk;
}
