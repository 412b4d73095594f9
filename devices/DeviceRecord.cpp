/*
 * Reads a serial string for its leading number and for whether it belongs to a boot loader.
 */
#include "devices/DeviceRecord.h"

#include <cwchar>
#include <limits>

#include "common/Products.h"

int32_t LeadingDecimalValue(const wchar_t* serial) {
    if (!serial) return 0;
    int64_t value = 0;
    for (const wchar_t* c = serial; *c >= L'0' && *c <= L'9'; ++c) {
        value = value * 10 + (*c - L'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the serial
        // is; "2147483648" already stops here.
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

bool IsBootLoaderSerial(const wchar_t* serial, uint16_t productId) {
    if (!serial) return false;
    if (std::wcscmp(serial, kBootSerialGeneric) == 0) return true;
    return std::wcscmp(serial, kBootSerial04) == 0 && productId >= 8 && productId <= 12;
}
