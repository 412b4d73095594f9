// The identity messages a device sends on request: firmware name (0),
// identity block (61), IMEI (63), GSM (64) and GPS (65) module versions, the
// radio-module record (77) and the sales code (80).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/devsim/AppFirmware.h"

namespace devsim {

// Layout differences of the identity messages between the device families.
enum class Family { Kvd01, Kvd03, Kvd04, Kvd05 };

Family FamilyOf(uint16_t productId);

// The answer to an identity request (13, 14, 15, 16, 19, 43 or the sales-code
// request 0x20 0x0F 0x01 0x02); empty when the device sends nothing.
std::vector<uint8_t> IdentityAnswer(const uint8_t* request, size_t length, Family family,
                                    const FirmwareIdentity& id);

std::vector<uint8_t> VersionMessage(const std::string& versionText);
std::vector<uint8_t> ImeiMessage(const std::string& imei);
std::vector<uint8_t> GsmMessage(Family family, const std::string& gsm);
std::vector<uint8_t> GpsMessage(Family family, const std::string& gps);
std::vector<uint8_t> RadioRecordMessage(const uint8_t identityBlock[24]);
std::vector<uint8_t> SalesCodeMessage(const std::string& salesCode);
// What a firmware of variant 'N' of the first four families reports for 131.
std::vector<uint8_t> RadioVersionMessage();

}  // namespace devsim
