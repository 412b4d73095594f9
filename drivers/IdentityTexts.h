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
    // Called on the thread that owns the driver, from its HandleMessage (the
    // update dialog's engine thread hands the texts on to the GUI thread).
    virtual void SetIdentityText(IdentityField field, const wxString& text) = 0;
};
