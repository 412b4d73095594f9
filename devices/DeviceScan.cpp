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

// Adds the devices of one product to scan as listed, none opened; returns the
// rows of the running ones, still to be identified (blocked, no versions).
std::vector<size_t> ListProduct(uint16_t vendorId, uint16_t productId, DeviceScan& scan,
                                unsigned maxDevices) {
    // Listed first, identified after: identifying opens a link, which takes the
    // HID lock that the listing holds.
    std::vector<size_t> running;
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
            // Until it has told its firmware version it cannot be selected.
            d.updateBlocked = 1;
            CopyWideField(d.firmwareVersion, kNoVersion);
            running.push_back(scan.devices.size());
        }
        scan.devices.push_back(d);
    }
    return running;
}

// Identifies the listed running devices at rows: with the scan's helper all
// at once, else one after another here.
void Identify(DeviceScan& scan, const std::vector<size_t>& rows, const std::string& lockFolder) {
    if (!scan.helper.program.empty()) {
        IdentifyWithHelpers(scan, rows, scan.helper, lockFolder);
        return;
    }
    for (size_t row : rows) IdentifyHere(scan.devices[row], scan, lockFolder);
}

}  // namespace

void MarkBusy(DeviceInfo& d, DeviceScan& scan, const std::string& holder) {
    d.updateBlocked = 1;
    CopyWideField(d.firmwareVersion, kNoVersion);
    CopyWideField(d.packageVersion, kNoVersion);
    scan.busy[d.serialNumber] = holder;
}

// A lock folder that cannot be used does not keep the device from the list.
void IdentifyHere(DeviceInfo& d, DeviceScan& scan, const std::string& lockFolder) {
    platform::ProcessLock lock;
    std::string holder;
    const auto outcome = lock.TryTake(lockFolder, SerialLockName(d.serialNumber), &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        wxLogVerbose("%u/%s is in use by %s: not opened", unsigned(d.productId),
                     wxString(d.serialNumber), wxString(holder));
        MarkBusy(d, scan, holder);
        return;
    }
    if (outcome == platform::ProcessLock::Outcome::Failed)
        wxLogVerbose("no lock: %s", wxString(holder));
    if (IdentifyApplicationDevice(d)) ++scan.updatable;
}


void ScanProduct(uint16_t vendorId, uint16_t productId, DeviceScan& scan, unsigned maxDevices,
                 const std::string& lockFolder) {
    Identify(scan, ListProduct(vendorId, productId, scan, maxDevices), lockFolder);
}

DeviceScan ScanDevices(unsigned maxDevices, const std::string& lockFolder,
                       const std::wstring& onlySerial, const IdentifyHelper& helper) {
    DeviceScan scan;
    scan.onlySerial = onlySerial;
    scan.helper = helper;
    std::vector<size_t> running;
    for (const ProductEntry& product : kProducts) {
        const std::vector<size_t> rows =
            ListProduct(DEVICE_VENDOR_ID, product.productId, scan, maxDevices);
        running.insert(running.end(), rows.begin(), rows.end());
    }
    Identify(scan, running, lockFolder);
    return scan;
}

DeviceScan ListDevices(unsigned maxDevices) {
    DeviceScan scan;
    for (const ProductEntry& product : kProducts)
        ListProduct(DEVICE_VENDOR_ID, product.productId, scan, maxDevices);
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
