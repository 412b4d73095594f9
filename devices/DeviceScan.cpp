/*
 * Walks the HID enumeration product by product and turns each usable entry into a record in one
 * shared DeviceScan. The serial number decides the path: boot loaders are filled in from the
 * package alone, while running devices are opened and asked under their serial lock. The record
 * limit and the updatable count therefore apply across all products, not to each one. The two
 * queries at the end enumerate afresh and open no device.
 */
#include "devices/DeviceScan.h"

#include <hidapi.h>

#include <cwchar>

#include <wx/arrstr.h>
#include <wx/dynarray.h>

#include "common/Products.h"
#include "devices/DeviceIdentification.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "platform/ProcessLock.h"

namespace {

// Identifies a running device unless another instance talks to it; a lock
// folder that cannot be used does not keep the device from the list.
void IdentifyUnlessBusy(DeviceInfo& d, DeviceScan& scan, const std::string& lockFolder) {
    // Lives until this function returns, so the serial lock covers the whole identification below.
    platform::ProcessLock lock;
    std::string holder;
    const auto outcome =
        lock.TryTake(lockFolder, SerialLockName(d.serialNumber), &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        wxLogVerbose("%u/%s is in use by %s: not opened", unsigned(d.productId),
                     wxString(d.serialNumber), wxString(holder));
        // Sets here what identification would have set, since the device is not opened; the record
        // is still listed by the caller.
        d.updateBlocked = 1;
        CopyWideField(d.firmwareVersion, kNoVersion);
        CopyWideField(d.packageVersion, kNoVersion);
        scan.busy[d.serialNumber] = holder;
        return;
    }
    if (outcome == platform::ProcessLock::Outcome::Failed)
        wxLogVerbose("no lock: %s", wxString(holder));
    if (IdentifyApplicationDevice(d)) ++scan.updatable;
}

}  // namespace

void ScanProduct(uint16_t vendorId, uint16_t productId, DeviceScan& scan, unsigned maxDevices,
                 const std::string& lockFolder) {
    hid_device_info* found = hid_enumerate(vendorId, productId);
    for (const hid_device_info* entry = found; entry; entry = entry->next) {
        // The size is that of the whole scan: with 20 records from earlier products and a limit of
        // 20, nothing more is added or opened.
        if (scan.devices.size() >= maxDevices || !entry->serial_number || !entry->serial_number[0])
            continue;

        DeviceInfo d = EmptyDeviceInfo();
        d.vendorId = vendorId;
        d.productId = productId;
        d.serialValue = LeadingDecimalValue(entry->serial_number);
        // The record keeps at most 19 characters, and the lock name is built from this shortened
        // text. The boot-loader test and the onlySerial filter below use the full string from the
        // bus.
        CopyWideField(d.serialNumber, entry->serial_number, kMaxSerialChars);
        const ProductEntry* product = FindProduct(productId);
        if (product && product->nameFromUsb)
            CopyWideField(d.productName, entry->product_string, kMaxProductNameChars);
        else
            CopyWideField(d.productName, kDefaultProductName);

        const bool bootLoader = IsBootLoaderSerial(entry->serial_number, productId);
        if (!bootLoader && !scan.onlySerial.empty() && scan.onlySerial != entry->serial_number)
            continue;
        if (bootLoader) {
            wxLogVerbose("found %u/%ls running its boot loader", unsigned(productId),
                         entry->serial_number);
            // The boot loader cannot say which image it needs: the user picks one.
            d.updateBlocked = 0;
            d.imageFound = 1;
            d.imageIndex = -1;
            wxArrayString names;
            wxArrayInt indices;
            // Only the count matters here; the names and indices are dropped, and imageIndex stays
            // -1 until an image is chosen.
            if (ListCompatibleImages(productId, names, indices) > 0) {
                CopyWideField(d.packageVersion, kVersionToChoose);
                ++scan.updatable;
            } else {
                CopyWideField(d.packageVersion, kNoVersion);
            }
            CopyWideField(d.firmwareVersion, kNoVersion);
            CopyWideField(d.productName, kDefaultProductName);
        } else {
            IdentifyUnlessBusy(d, scan, lockFolder);
        }
        scan.devices.push_back(d);
    }
    // The entries and their strings belong to this list, so whatever is kept must have been copied
    // before this point.
    hid_free_enumeration(found);
}

DeviceScan ScanDevices(unsigned maxDevices, const std::string& lockFolder,
                       const std::wstring& onlySerial) {
    DeviceScan scan;
    // Must precede the loop, because ScanProduct reads the filter from the scan itself.
    scan.onlySerial = onlySerial;
    for (const ProductEntry& product : kProducts)
        ScanProduct(DEVICE_VENDOR_ID, product.productId, scan, maxDevices, lockFolder);
    return scan;
}

unsigned CountBootLoaders(uint16_t productId) {
    const ProductEntry* product = FindProduct(productId);
    if (product == nullptr) return 0;
    unsigned count = 0;
    hid_device_info* found = hid_enumerate(DEVICE_VENDOR_ID, productId);
    // Compares with the product's own boot serial, so for product 8 "12345678" counts and
    // "1.0.0.0.0.0.A" does not.
    for (const hid_device_info* entry = found; entry; entry = entry->next)
        if (entry->serial_number && std::wcscmp(entry->serial_number, product->bootSerial) == 0)
            ++count;
    hid_free_enumeration(found);
    return count;
}

std::vector<std::wstring> RunningSerials(uint16_t productId) {
    std::vector<std::wstring> serials;
    hid_device_info* found = hid_enumerate(DEVICE_VENDOR_ID, productId);
    for (const hid_device_info* entry = found; entry; entry = entry->next)
        if (entry->serial_number && entry->serial_number[0] &&
            !IsBootLoaderSerial(entry->serial_number, productId))
            serials.emplace_back(entry->serial_number);
    hid_free_enumeration(found);
    return serials;
}
