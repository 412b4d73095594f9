// Framing of the simulated HID bus, shared by the host library and the device
// emulator: a 2-byte little-endian length L (1..4096), then L bytes whose first
// byte is the message kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace buswire {

constexpr size_t kMaxMessage = 4096;

constexpr char kDescribe = '?';
constexpr char kOpen = 'O';
constexpr char kWrite = 'W';
constexpr char kDescription = 'D';
constexpr char kReport = 'R';

// Appends one message (kind + body) to out; false when it would not fit L <= 4096.
bool Append(std::string& out, char kind, const void* body, size_t length);

// Takes the first complete message off the front of buffer. Returns 1 and fills
// kind/body when one was taken, 0 when more bytes are needed, -1 when the
// buffer starts with an impossible length (0 or above 4096).
int Take(std::string& buffer, char& kind, std::string& body);

// The USB description carried by a 'D' message.
struct Description {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t releaseNumber = 0;
    std::string serialNumber;
    std::string productString;
    std::string manufacturerString;
};

// "key=value\n" lines; unknown keys are ignored, numbers decimal or 0x-hex.
Description ParseDescription(const std::string& text);
std::string FormatDescription(const Description& d);

// Parses a decimal or 0x-hexadecimal number that fits max; false otherwise.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value);

}  // namespace buswire
