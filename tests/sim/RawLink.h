// Raw helpers for the simulated-bus tests: frames built and read here with
// plain hidapi calls, not with the program's link code, so that the emulator
// is checked against the byte format itself.
#pragma once

#include <hidapi/hidapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Products.h"
#include "sim/support/SimBus.h"

namespace rawlink {

using Bytes = std::vector<uint8_t>;

// 0xBE, N, payload, 15-bit sum high byte first; the full sum adds 0xBE + N.
Bytes Frame(const Bytes& payload, bool fullSum);
Bytes Text(const std::string& s);
inline Bytes Ack() { return {0xBE, 0x01, 0xFF, 0x00, 0xFF}; }

// Writes bytes in 65-byte output reports (report number 0, zero padding).
bool WriteBytes(hid_device* d, const Bytes& bytes);
inline bool WriteFrame(hid_device* d, const Bytes& payload, bool fullSum) {
    return WriteBytes(d, Frame(payload, fullSum));
}

// Reads input reports until one whole frame has arrived (reports that do not
// start a frame are skipped). Returns the frame's bytes, or empty on time-out
// or a lost handle.
Bytes ReadFrame(hid_device* d, int timeoutMs);
// The payload of a frame returned by ReadFrame, and which sum it carries.
Bytes PayloadOf(const Bytes& frame);
bool HasFullSum(const Bytes& frame);
bool HasPayloadSum(const Bytes& frame);

// Polls hid_open until the device appears (or timeoutMs passes).
hid_device* OpenWhenPresent(uint16_t pid, const std::wstring& serial, int timeoutMs);
// True when the serial is enumerated for this product right now.
bool Present(uint16_t pid, const std::wstring& serial);
// Polls until the device has gone; false if it is still there after timeoutMs.
bool WaitAbsent(uint16_t pid, const std::wstring& serial, int timeoutMs);

// The JSON of an "ok {...}" answer; null for anything else.
nlohmann::json Json(const std::string& answer);
inline nlohmann::json Status(DevSim& d) { return Json(d.Control("status")); }

// A line message for the boot loader: 0xFC "FW_SRE" + the line + line end.
Bytes LineMessage(const std::string& line, const std::string& end = "\r\r");
// An S-record line with a correct byte count and checksum.
std::string SRecord(char type, uint32_t address, const Bytes& data);

}  // namespace rawlink
