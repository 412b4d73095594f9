// Small decisions the update dialog takes from the device record alone.
#pragma once

#include <wx/string.h>

#include "common/DeviceInfo.h"

// True when the device enumerates under its boot loader's whole serial number,
// that is it runs its boot loader rather than its firmware (the device list's
// rule, IsBootLoaderSerial).
bool RunsBootLoader(const DeviceInfo& device);

// True unless the firmware name marks a firmware without settings: the
// variant letter, the fourth character, is 'N' ("QF1N.01.047.0000").
bool FirmwareKeepsSettings(const wxString& firmwareName);

// productName + ": " + versionText + "  -->  " + imageName.
wxString UpdateTitle(const DeviceInfo& device);

// A fixed-width text field of the device record; stops at the field's end
// even when the field holds no terminating NUL.
template <size_t N>
wxString FieldText(const wchar_t (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != L'\0') ++length;
    return wxString(field, length);
}
