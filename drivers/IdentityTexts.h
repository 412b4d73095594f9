// Where a driver shows the identity texts of its device. The update dialog
// implements it for its six "Device Info" boxes; a driver finds it by
// dynamic_cast of its parent, or is given one with SetIdentityTexts.
#pragma once

#include <wx/string.h>

enum class IdentityField {
    DeviceFw,      // "Device FW"
    SerialNumber,  // "Device Serial Number"
    Imei,          // "IMEI"
    GsmFw,         // "GSM FW"
    GpsFw,         // "GPS FW"
    SrdFw,         // "SRD FW"
};

class IdentityTexts {
public:
    virtual ~IdentityTexts() = default;
    // Called on the GUI thread, from the driver's HandleMessage.
    virtual void SetIdentityText(IdentityField field, const wxString& text) = 0;
};
