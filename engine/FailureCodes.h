// The result and failure codes of a firmware update, in one place. The user
// sees a failure as "Code (N)"; scripts see it as the command line's exit
// status. Burn codes come from the transfer thread (EVT_LINK_RESULT), the
// others from the update's own stages.
#pragma once

// Result codes of the transfer (posted with EVT_LINK_RESULT).
enum BurnResult : int {
    kBurnOk = -1,             // the boot loader accepted the terminating record
    kBurnNoBootLoader = 1,    // boot loader never appeared, or it rejected a line
    kBurnLineTimeout = 2,     // a line got no answer in time
    kBurnLineTooLong = 6,     // a line does not fit one message
    kBurnNoMarker = 20,       // the boot loader never showed its marker
    kBurnTextEnded = 21,      // the text ended without an accepted terminating record
    kBurnTwoBootLoaders = 30, // more than one boot loader with the device's identity: nothing streamed
    kBurnDeviceStayed = 31,   // the chosen device was still on the bus when a boot loader of
                              // its model answered: that one may be another unit; nothing streamed
    kBurnSecondBootLoader = 32, // a second boot loader of the identity appeared while streaming:
                                // stopped before the next line
};

// Failure codes of the update's own stages.
enum UpdateFailure : int {
    kFailNoReboot = 50,             // the device was not back in time after the burn
    kFailWrongFirmware = 52,        // the device came back with another firmware than sent
    kFailIdentityChanged = 53,      // the device back under the serial number is not certainly
                                    // the one updated (identity block or IMEI): nothing written
    kFailFirmwareUnknown = 56,      // the device never told which firmware it runs
    kFailNoSessionAfterBurn = 60,   // the device back after the burn never granted a session
    kFailLinkLost = 70,             // the link was lost while settings were read or written
    kFailSettingsNotWritten = 71,   // settings were refused while written back
    kFailSettingsNotRead = 72,      // the device did not send every setting: nothing burnt
    kFailBackupNotWritten = 73,     // the backup file could not be written: nothing burnt
    kFailSettingsDiffer = 74,       // the settings read back differ from the backup
    kFailBackupRefused = 75,        // restore: the backup does not fit the device: nothing written
    // Firmware and every other setting verified, but values the model's
    // settings cannot hold were not written: not a success, the backup keeps them.
    kUpdatedNotCarried = 76,
    kFailOtherBootLoader = 80,      // another device of the model waits in its boot loader
    kFailModelBusy = 81,            // another program instance updates a device of the model
                                    // (boot identity locked) for too long: nothing burnt
    kFailDeviceBusy = 82,           // another program instance talks to this device (its serial
                                    // locked): nothing sent to it
    kFailStopped = 90,              // stopped on request (Ctrl-C, SIGTERM) at a safe point
    kFailImageDamaged = 253,        // the image is no valid S-record text: nothing burnt
    kFailImageRefused = 254,        // the driver refused the image (or the model has no driver)
};

#include <wx/string.h>

// One sentence on where the device stands after a failure with this code
// (translated). burnStarted: the device was sent 0xFC (or ran its boot
// loader); notWritten: settings that could not be written back (71) or
// carried over (76). What the user
// does to finish an update that failed after the burn is the front end's to
// say (UpdateObserver::HowToFinish): the engine adds it, with the backup.
wxString FailureAdvice(int code, bool burnStarted, unsigned notWritten = 0);

// The same for a restore of a backup, which never touches the firmware.
// written: the first setting was sent (the device may now hold some of the
// backup's settings and some of its own).
wxString RestoreFailureAdvice(int code, bool written, unsigned notWritten = 0);
