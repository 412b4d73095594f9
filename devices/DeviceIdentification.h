// Identification of one device that runs its application firmware: a
// temporary driver of its model, without parent window, asks for its sales
// code, its identity block and the name of the firmware it runs. Runs on the
// calling thread and blocks for as long as the device takes (seconds when it
// does not answer); uses no window.
#pragma once

#include "common/DeviceInfo.h"

// Fills the version fields of d (firmwareVersion, versionText, salesCode,
// identityBlock) and, when the package has an image for the device, its image
// fields. True when the device can be updated (d.updateBlocked = 0); false
// leaves d.updateBlocked = 1.
bool IdentifyApplicationDevice(DeviceInfo& d);

// The version fields and the image of d from the firmware name the device
// sent (its sales code and identity block already in d): what the
// identification does once the name came, here or in a helper process
// (devices/HelperIdentification.h). True when the device can be updated.
bool ApplyVersionText(DeviceInfo& d, const char* version);
