/*
 * Decides from a device's record or an image's name how its update runs and reads: whether the
 * boot loader is running, whether the settings survive, and what the title says.
 */
#include "ui/UpdateRules.h"

#include "app/Products.h"

bool RunsBootLoader(const DeviceInfo& device) {
    const wxString serial = FieldText(device.serialNumber);
    if (serial == kBootSerialGeneric) return true;
    // The 04 and 05 families' boot loaders enumerate as "12345678"; only the
    // first seven characters are compared.
    const bool family0405 = device.productId >= 8 && device.productId <= 12;
    return family0405 && serial.Left(7) == wxString(kBootSerial04).Left(7) && serial.length() >= 7;
}

// A name of three characters or fewer is never indexed and counts as keeping them; "abcN" does
// not.
bool FirmwareKeepsSettings(const wxString& firmwareName) {
    return !(firmwareName.length() > 3 && firmwareName[3] == 'N');
}

wxString UpdateTitle(const DeviceInfo& device) {
    return FieldText(device.productName) + ": " + FieldText(device.versionText) + "  -->  " +
           FieldText(device.imageName);
}
