// One listed device. The device list fills it; it is copied by value into the
// update dialog, every driver and every link thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>

struct DeviceInfo {
    uint16_t vendorId;
    uint16_t productId;
    int32_t serialValue;         // decimal number at the start of serialNumber; id of link events
    wchar_t serialNumber[31];    // USB serial-number string, at most 19 characters taken
    wchar_t productName[100];    // "Name" column
    uint8_t updateBlocked;       // 1: cannot be selected for an update
    wchar_t firmwareVersion[7];  // "01.047" or "--.---"
    wchar_t packageVersion[7];   // "01.047", "??.???" or "--.---"
    int32_t imageIndex;          // index into kFirmwarePackage; -1 = not chosen yet
    uint8_t imageFound;          // 1: the package column shows packageVersion
    wchar_t imageName[200];      // name of the chosen image
    wchar_t versionText[200];    // full version text reported by the device
    char salesCode[10];          // e.g. "RGB53EU", at most 8 characters
    uint8_t identityBlock[24];   // identity block reported by the device
};

// A record with every field zero but the image, which is not chosen yet:
// every refresh starts from this. (Index 0 is an image like any other; a
// record nobody matched must never name it.)
inline DeviceInfo EmptyDeviceInfo() {
    DeviceInfo d;
    std::memset(&d, 0, sizeof d);
    d.imageIndex = -1;
    return d;
}
