// The application firmware of one emulated device model: what the device
// answers to the program's messages while it runs its firmware (not its boot
// loader). The emulator core does the USB plumbing, the frames and the
// acknowledgements; a model only sees whole messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What a model can do towards the program.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // Sends one message (payload of a frame with the payload checksum).
    virtual void Send(const std::vector<uint8_t>& message) = 0;
};

class AppFirmware {
public:
    virtual ~AppFirmware() = default;

    // One message from the program (already acknowledged by the core, except
    // 0xFC which the core handles itself).
    virtual void OnMessage(const uint8_t* message, size_t length, DeviceHost& host) = 0;

    // The settings store as JSON ({"<id>": value or [elements...]}), for tests
    // that compare a device's settings before and after an update.
    virtual nlohmann::json DumpSettings() const = 0;
    // Replaces the settings store; false with a reason when the JSON does not fit.
    virtual bool LoadSettings(const nlohmann::json& settings, std::string& error) = 0;
    // Fills every setting with random values that are valid for its encoding.
    virtual void SeedSettings(uint32_t seed) = 0;
    // A freshly flashed firmware starts with a blank store.
    virtual void BlankSettings() = 0;

    // Model-specific control commands (for example the file service of the 05
    // family). Returns false when the command is not the model's.
    virtual bool Control(const std::string& command, const std::string& args, DeviceHost& host,
                         std::string& reply) {
        return false;
    }
};

// Who the device says it is. Filled from the emulator's command line / config.
struct FirmwareIdentity {
    std::string versionText = "QF1A.01.047.0000";  // name of the running firmware
    uint8_t identityBlock[24] = {};                // message 61
    std::string salesCode;                         // message 80; empty: never answers 80
    std::string imei = "356938035643809";
    std::string gsmVersion = "REVISION 01.002";
    std::string gpsVersion = "GSD4e_4.1.2-P1";
    std::string password;  // empty: access granted at once
    bool silent = false;   // never answers anything (acks too)
};

// Creates the firmware of the model with this USB product ID (4, 7 to 12);
// null for an unknown product.
std::unique_ptr<AppFirmware> CreateAppFirmware(uint16_t productId, const FirmwareIdentity& id);
