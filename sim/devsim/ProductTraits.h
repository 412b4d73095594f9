// What the emulator needs to know per product ID besides the model's firmware.
#pragma once

#include <cstdint>

struct ProductTraits {
    uint16_t productId;
    const char* bootSerial;  // serial number of the boot loader's USB device
    const char* bootMarker;  // the boot loader's answer to the probe
    const char* firmware;    // firmware version text the emulator runs unless told otherwise
};

// Null for a product ID outside the family.
const ProductTraits* FindProductTraits(uint16_t productId);
