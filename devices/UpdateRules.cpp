#include "devices/UpdateRules.h"

#include "common/Products.h"
#include "devices/DeviceRecord.h"

bool RunsBootLoader(const DeviceInfo& device) {
    // One rule with the device list: the whole serial number decides. A running
    // device whose serial merely starts like a boot loader's ("1234567x") is
    // never taken for one, so it is never flashed without its settings read.
    size_t length = 0;
    while (length < sizeof device.serialNumber / sizeof device.serialNumber[0] &&
           device.serialNumber[length] != L'\0')
        ++length;
    if (length >= sizeof device.serialNumber / sizeof device.serialNumber[0]) return false;
    return IsBootLoaderSerial(device.serialNumber, device.productId);
}

bool FirmwareKeepsSettings(const wxString& firmwareName) {
    return !(firmwareName.length() > 3 && firmwareName[3] == 'N');
}

wxString UpdateTitle(const DeviceInfo& device) {
    return FieldText(device.productName) + ": " + FieldText(device.versionText) + "  -->  " +
           FieldText(device.imageName);
}
