// The failure codes of a firmware update and the advice that goes with them.
// The user sees a failure as "Code (N)"; scripts see it as the command line's
// exit status. The transfer's own codes (update/BurnResult.h) reach the user
// the same way: an update fails with whatever the transfer posted.
#pragma once

#include "update/BurnResult.h"

// Failure codes of the update's own stages.
enum UpdateFailure : int {
    kFailNoReboot = 50,               // the device was not back in time after the burn
    kFailWrongFirmware = 52,          // the device came back with another firmware than sent
    kFailIdentityChanged = 53,        // the device back under the serial number is not certainly
                                      // the one updated (identity block or IMEI): nothing written
    kFailOtherFirmware = 54,          // recover: the device runs neither the firmware it had nor
                                      // the record's image: nothing was written
    kFailNewFirmwareNotStarted = 55,  // recover: the new firmware did not start a second time;
                                      // the settings were written back onto the old one
    kFailFirmwareUnknown = 56,        // the device never told which firmware it runs
    kFailNoSessionAfterBurn = 60,     // the device back after the burn never granted a session
    kFailLinkLost = 70,               // the link was lost while settings were read or written
    kFailSettingsNotWritten = 71,     // settings were refused while written back
    kFailSettingsNotRead = 72,        // the device did not send every setting: nothing burnt
    kFailBackupNotWritten = 73,       // the backup file could not be written: nothing burnt
    kFailSettingsDiffer = 74,         // the settings read back differ from the backup
    kFailBackupRefused = 75,  // restore: the backup does not fit the device: nothing written
    // Firmware and every other setting verified, but values the model's
    // settings cannot hold were not written: not a success, the backup keeps them.
    kUpdatedNotCarried = 76,
    kFailOtherBootLoader = 80,  // another device of the model waits in its boot loader
    kFailModelBusy = 81,        // another program instance updates a device of the model
                                // (boot identity locked) for too long: nothing burnt
    kFailDeviceBusy = 82,       // another program instance talks to this device (its serial
                                // locked): nothing sent to it
    kFailLockUnusable = 83,     // the locks between program instances cannot be taken (their
                                // folder is another user's, a link, missing): nothing sent
    kFailStopped = 90,          // stopped on request (Ctrl-C, SIGTERM) at a safe point
    kFailImageDamaged = 253,    // the image is no valid S-record text: nothing burnt
    kFailImageRefused = kBurnImageRefused,  // the driver refused the image (or the model has
                                            // no driver)
};

#include <string>

#include <wx/string.h>

// One sentence on where the device stands after a failure with this code
// (translated). burnStarted: the device was sent 0xFC (or ran its boot
// loader); notWritten: settings that could not be written back (71) or
// carried over (76). What the user
// does to finish an update that failed after the burn is the front end's to
// say (UpdateObserver::HowToFinish): the engine adds it, with the backup.
wxString FailureAdvice(int code, bool burnStarted, unsigned notWritten = 0);

// The advice of kFailLockUnusable, naming why and where (ProcessLock's text:
// "the lock folder /tmp/kvd03-configure-1000 cannot be used: it is a link").
wxString LockFailureAdvice(const std::string& why);

// What went wrong in the transfer or the restart, without a guess of where the
// device stands (the update says where it was seen); "" for the codes whose
// advice guesses nothing.
wxString TransferFailureCause(int code);

// The same for a restore of a backup, which never touches the firmware.
// written: the first setting was sent (the device may now hold some of the
// backup's settings and some of its own).
wxString RestoreFailureAdvice(int code, bool written, unsigned notWritten = 0);
