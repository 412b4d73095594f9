/*
 * Builds and frees the heap entries that describe a device to callers of the HID library. Each
 * string is a block of its own, so NewDeviceInfo and FreeDeviceInfo must stay in step: a pointer
 * filled by one has to be freed by the other.
 */
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/WideText.h"
#include "sim/hidsim/HidSimDevice.h"

namespace hidsim {

static wchar_t* CopyWide(const std::string& utf8) {
    std::wstring w = Widen(utf8);
    auto* out = static_cast<wchar_t*>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    // The extra element carries the terminator, so even an empty text yields a block and null
    // means only that memory ran out.
    if (out) std::wmemcpy(out, w.c_str(), w.size() + 1);
    return out;
}

hid_device_info* NewDeviceInfo(const std::string& path, const buswire::Description& d) {
    // Zeroed memory leaves unset pointers null, which lets FreeDeviceInfo take a half-filled entry
    // below.
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (!info) return nullptr;
    info->path = strdup(path.c_str());
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->release_number = d.releaseNumber;
    info->serial_number = CopyWide(d.serialNumber);
    info->manufacturer_string = CopyWide(d.manufacturerString);
    info->product_string = CopyWide(d.productString);
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    if (!info->path || !info->serial_number || !info->manufacturer_string ||
        !info->product_string) {
        FreeDeviceInfo(info);
        return nullptr;
    }
    return info;
}

void FreeDeviceInfo(hid_device_info* info) {
    if (!info) return;
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
}

}  // namespace hidsim
