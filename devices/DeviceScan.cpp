#include "devices/DeviceScan.h"

#include <cwchar>

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/intl.h>

#include "common/Products.h"
#include "devices/DeviceIdentification.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "link/CommunicationThread.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "platform/ProcessLock.h"

namespace {

// Identifies a running device unless another instance talks to it; a lock
// folder that cannot be used does not keep the device from the list.
void IdentifyUnlessBusy(DeviceInfo& d, DeviceScan& scan, const std::string& lockFolder) {
    platform::ProcessLock lock;
    std::string holder;
    const auto outcome =
        lock.TryTake(lockFolder, SerialLockName(d.serialNumber), &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        wxLogVerbose("%u/%s is in use by %s: not opened", unsigned(d.productId),
                     wxString(d.serialNumber), wxString(holder));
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
    // Listed first, identified after: identifying opens a link, which takes the
    // HID lock that the listing holds.
    for (const AttachedDevice& entry : ListAttachedDevices(vendorId, productId)) {
        if (scan.devices.size() >= maxDevices || entry.serialNumber.empty()) continue;
        const wchar_t* serial = entry.serialNumber.c_str();

        DeviceInfo d = EmptyDeviceInfo();
        d.vendorId = vendorId;
        d.productId = productId;
        d.serialValue = LeadingDecimalValue(serial);
        CopyWideField(d.serialNumber, serial, kMaxSerialChars);
        const ProductEntry* product = FindProduct(productId);
        if (product && product->nameFromUsb)
            CopyWideField(d.productName, entry.productString.c_str(), kMaxProductNameChars);
        else
            CopyWideField(d.productName, kDefaultProductName);

        const bool bootLoader = IsBootLoaderSerial(serial, productId);
        if (!bootLoader && !scan.onlySerial.empty() && scan.onlySerial != entry.serialNumber)
            continue;
        if (bootLoader) {
            wxLogVerbose("found %u/%ls running its boot loader", unsigned(productId), serial);
            // The boot loader cannot say which image it needs: the user picks one.
            d.updateBlocked = 0;
            d.imageFound = 1;
            d.imageIndex = -1;
            wxArrayString names;
            wxArrayInt indices;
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
}

DeviceScan ScanDevices(unsigned maxDevices, const std::string& lockFolder,
                       const std::wstring& onlySerial) {
    DeviceScan scan;
    scan.onlySerial = onlySerial;
    for (const ProductEntry& product : kProducts)
        ScanProduct(DEVICE_VENDOR_ID, product.productId, scan, maxDevices, lockFolder);
    return scan;
}

unsigned CountBootLoaders(uint16_t productId) {
    const ProductEntry* product = FindProduct(productId);
    if (product == nullptr) return 0;
    return static_cast<unsigned>(
        CountAttachedDevices(DEVICE_VENDOR_ID, productId, product->bootSerial));
}

std::vector<std::wstring> RunningSerials(uint16_t productId) {
    std::vector<std::wstring> serials;
    for (const AttachedDevice& entry : ListAttachedDevices(DEVICE_VENDOR_ID, productId)) {
        const std::wstring& serial = entry.serialNumber;
        if (!serial.empty() && !IsBootLoaderSerial(serial.c_str(), productId))
            serials.push_back(serial);
    }
    return serials;
}

unsigned RunningWithSerial(const wchar_t* serial) {
    unsigned count = 0;
    for (const ProductEntry& product : kProducts)
        for (const std::wstring& running : RunningSerials(product.productId))
            count += running == serial ? 1 : 0;
    return count;
}

wxString TwinSerialText(const wchar_t* serial) {
    return wxString::Format(_("two devices answer to serial %s; unplug one"), wxString(serial));
}
