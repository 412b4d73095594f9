// One image of the built-in firmware package.
#pragma once

#include <cstdint>

struct FirmwareImage {
    char name[200];    // image name, NUL-terminated, 8-bit
    uint32_t size;     // length of text in bytes, without its terminating NUL
    const char* text;  // the Motorola S-record text, NUL-terminated, CR LF line ends
};

constexpr unsigned kFirmwareImageCount = 22;
extern const FirmwareImage kFirmwarePackage[kFirmwareImageCount];
