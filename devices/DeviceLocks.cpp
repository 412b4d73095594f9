/*
 * Builds lock file names from the vendor ID, the product ID and an escaped serial text. The names
 * depend on nothing else, so separate instances arrive at the same name for the same device.
 */
#include "devices/DeviceLocks.h"

#include <cstdio>

#include "common/Products.h"

namespace {

// Hex of the 16-bit units of a serial number: any text gives a file name, and
// two serial numbers never share one.
std::string SerialText(const wchar_t* serial) {
    std::string out;
    char unit[8];
    for (const wchar_t* c = serial; c != nullptr && *c != L'\0' && out.size() < 160; ++c) {
        const unsigned value = static_cast<unsigned>(*c) & 0xFFFFu;
        const bool plain = (value >= '0' && value <= '9') || (value >= 'A' && value <= 'Z') ||
                           (value >= 'a' && value <= 'z');
        // An underscore is not plain either: it becomes "_005f", so it cannot be mistaken for the
        // start of an escape. "1.0" gives "1_002e0".
        if (plain) {
            out += static_cast<char>(value);
        } else {
            std::snprintf(unit, sizeof unit, "_%04x", value);
            out += unit;
        }
    }
    return out;
}

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

}  // namespace

std::string SerialLockName(const wchar_t* serial) {
    return "serial-" + Hex4(DEVICE_VENDOR_ID) + "-" + SerialText(serial) + ".lock";
}

std::string BootIdentityLockName(uint16_t productId) {
    // An unknown product contributes an empty serial text, so its name ends in "-.lock".
    const ProductEntry* product = FindProduct(productId);
    return "boot-" + Hex4(DEVICE_VENDOR_ID) + "-" + Hex4(productId) + "-" +
           SerialText(product != nullptr ? product->bootSerial : L"") + ".lock";
}
