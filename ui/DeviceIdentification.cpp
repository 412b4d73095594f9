// Identification of the devices that run their application firmware.
#include "ui/DeviceRecord.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::IdentifyDevice(DeviceInfo& d) {
    // Until the device has told its firmware version through a temporary
    // driver of its model, it is listed but cannot be selected.
    d.updateBlocked = 1;
    CopyWideField(d.firmwareVersion, kNoVersion);
}
