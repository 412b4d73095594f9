// Identification of the devices that run their application firmware.
#include "devices/DeviceIdentification.h"

#include <cstring>

#include <wx/thread.h>

#include "devices/DeviceRecord.h"
#include "drivers/Identification.h"
#include "drivers/Models.h"
#include "drivers/kvd_device.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"

namespace {

// The link opens the device on its own thread: ask this often, with this
// pause after each negative answer but the last (about 500 ms in all).
constexpr int kConnectTries = 26;
constexpr uint32_t kConnectPauseMs = 20;
// The version text is asked for this often before the device is listed as
// not identified.
constexpr int kVersionAsks = 2;

bool WaitConnected(kvd_device& driver) {
    for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
        if (driver.IsConnected()) return true;
        if (attempt < kConnectTries) platform::SleepMs(kConnectPauseMs);
    }
    return false;
}

// Asks the connected device who it is and fills d. False when it sent no
// version text.
bool AskDevice(kvd_device& driver, DeviceInfo& d, char (&version)[identity::kVersionTextSize]) {
    // Answers that do not come leave the buffers cleared (empty text, zero
    // bytes); the package match then works with those. A late answer may
    // still land in the buffers: copy them under their lock.
    const char* salesCode = driver.ReadSalesCode();
    {
        wxCriticalSectionLocker lock(g_identificationLock);
        std::memset(d.salesCode, 0, sizeof d.salesCode);
        std::strncpy(d.salesCode, salesCode, identity::kSalesCodeSize - 1);
    }
    const uint8_t* block = driver.ReadIdentityBlock();
    {
        wxCriticalSectionLocker lock(g_identificationLock);
        std::memcpy(d.identityBlock, block, sizeof d.identityBlock);
    }
    // The version text is what matters; the acknowledgement of its request
    // does not. An answer lost once is asked for once more: without it the
    // device cannot be offered an image.
    std::memset(version, 0, sizeof version);
    for (int ask = 0; ask < kVersionAsks; ++ask) {
        driver.RequestVersionText();
        if (driver.WaitVersionText(version)) return true;
    }
    return false;
}

}  // namespace

bool ApplyVersionText(DeviceInfo& d, const char* version) {
    // A text shorter than 11 characters ("QF1A.01.047") shows "--.---".
    ShortVersion(version, d.firmwareVersion);
    CopyWideField(d.versionText, version);
    if (MatchPackageImage(version, d)) d.updateBlocked = 0;
    return d.updateBlocked == 0;
}

bool IdentifyApplicationDevice(DeviceInfo& d) {
    // Until the device has told its firmware version through a temporary
    // driver of its model, it is listed but cannot be selected.
    d.updateBlocked = 1;
    CopyWideField(d.firmwareVersion, kNoVersion);

    // Without a parent the driver's link hands every answer to the
    // identification buffers instead of posting events.
    const wxString who = wxString::Format("identify %u/%ls", unsigned(d.productId), d.serialNumber);
    kvd_device* driver = CreateDriver(d.productId, nullptr, d, false);
    if (!driver) {
        wxLogVerbose("%s: no driver for this product", who);
        return false;
    }
    char version[identity::kVersionTextSize];
    if (!WaitConnected(*driver)) {
        wxLogVerbose("%s: no connection within %d ms", who, kConnectTries * int(kConnectPauseMs));
    } else if (!AskDevice(*driver, d, version)) {
        wxLogVerbose("%s: the device did not tell its firmware version (asked %d times)", who,
                     kVersionAsks);
    } else {
        version[sizeof version - 1] = '\0';
        ApplyVersionText(d, version);
        wxLogVerbose("%s: firmware \"%s\", sales code \"%s\", package image %s", who,
                     wxString::From8BitData(version), wxString::From8BitData(d.salesCode),
                     d.updateBlocked ? wxString("none") : wxString(d.imageName));
    }
    // Stops the link thread and waits for it.
    delete driver;
    return d.updateBlocked == 0;
}
