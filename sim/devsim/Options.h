// The emulator's command line (see sim/README.md).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/devsim/AppFirmware.h"

struct DevsimOptions {
    std::string bus;    // simulated bus directory (unused with uhid)
    bool uhid = false;  // a real HID device of the kernel through uhid instead of the bus
    std::string uhidPath = "/dev/uhid";
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;     // serial of the starting mode
    std::string appSerial;  // started in the boot loader: serial of the firmware to come
    std::string product;    // USB product string
    std::string manufacturer = "KVD";
    std::string name;     // socket file name without ".sock"
    std::string control;  // control socket path
    bool bootMode = false;
    FirmwareIdentity identity;
    nlohmann::json settings;  // null: the model's own initial store
    bool hasSeed = false;
    uint32_t seed = 0;
    bool pacing = false;
    bool tcp = false;         // --transport tcp: loopback TCP ports named by files
    bool watchStdin = false;  // exit when standard input closes (the test process went away)
    int enterBootMs = 300;    // from 0xFC to the boot loader's USB device
    int rebootMs = 500;       // from the terminating record to the new firmware's USB device

    std::string SocketPath() const { return bus + "/" + name + ".sock"; }
};

// False with a message for a bad command line or configuration file.
bool ParseOptions(int argc, char** argv, DevsimOptions& options, std::string& error);

// Applies the keys of a configuration object (versionText, identityBlock,
// salesCode, imei, gsmVersion, gpsVersion, password, settings).
bool ApplyConfig(const nlohmann::json& config, DevsimOptions& options, std::string& error);

extern const char* const kDevsimUsage;
