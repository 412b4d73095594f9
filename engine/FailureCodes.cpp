/*
 * Maps a failure code, and how far the work had got, to one translated text for the user.
 * FailureAdvice serves updates and RestoreFailureAdvice restores; the same code can read
 * differently in each, since a restore leaves the firmware alone. LockFailureAdvice words the
 * unusable lock folder, and TransferFailureCause tells what went wrong, not where the device
 * stands. Nothing here keeps state or asks the device: the text is only as true as the code and
 * flags passed in.
 */
#include "engine/FailureCodes.h"

#include <wx/intl.h>

// Some cases choose by burnStarted, the others promise one outcome whatever it is: a code whose
// text says that nothing was changed must be returned only while that holds. The pieces of a
// literal join into one string, the key of its translation, so a changed word needs the
// translations changed too.
wxString FailureAdvice(int code, bool burnStarted, unsigned notWritten) {
    switch (code) {
    case kFailOtherBootLoader:
        return _(
            "Another device of this model is waiting in its boot loader: update or unplug "
            "it first. This device was not changed.");
    case kFailModelBusy:
        return _(
            "Another program instance kept a device of this model in its boot loader for "
            "too long. This device was not changed: update it once the other update has "
            "ended.");
    // Before the burn the user can simply try again; after it the device has left its firmware, so
    // the update has to be finished.
    case kFailDeviceBusy:
        return burnStarted
                   ? _("Another program instance is using this device: nothing more was "
                       "written to it. Close the other one, then finish the update.")
                   : _("Another program instance is using this device. Nothing was sent to it: "
                       "close the other one or wait until it is done, then try again.");
    // Only the code is known here, so the general sentence is used; a caller that has the reason
    // can pass it to LockFailureAdvice itself.
    case kFailLockUnusable: return LockFailureAdvice("");
    // An identity that was not sent counts like one that differs, so the text speaks of doubt and
    // names the backup as the place of the settings.
    case kFailIdentityChanged:
        return _(
            "The device that came back under this serial number is not certainly the one "
            "updated (its identity block or IMEI differs or was not sent): nothing more "
            "was written to it. Its settings are in the backup file.");
    case kBurnDeviceStayed:
        return _(
            "A boot loader of this model answered while the device itself was still on the "
            "bus: it may be another device, so nothing was sent. Unplug every other device "
            "of this model; this one may wait in its boot loader: select it in the list and "
            "choose its image to finish the update.");
    case kBurnSecondBootLoader:
        return _(
            "A second device of this model appeared in its boot loader during the "
            "transfer, which was stopped. Unplug the other one, then select this device in "
            "the list and choose its image to finish the update. Its settings were not "
            "written back.");
    case kFailImageDamaged:
        return _("The firmware image is damaged. Nothing was changed on the device.");
    case kFailImageRefused:
        return _("The image does not fit this device. Nothing was changed on it.");
    case kFailBackupNotWritten:
        return _(
            "The settings could not be saved to a backup file (is the disk full or the "
            "data folder read-only?). The device still runs its old firmware; nothing was "
            "changed on it.");
    case kFailSettingsDiffer:
        return _(
            "The device runs its new firmware, but some settings read back differ from "
            "those written: the backup file holds the old values.");
    case kFailBackupRefused:
        return _("The backup does not fit this device. Nothing was written to it.");
    case kFailSettingsNotRead:
        return _(
            "The device did not send all of its settings. It still runs its old firmware; "
            "nothing was changed on it.");
    // With notWritten at 3 this begins "3 settings could not be written back." The number goes in
    // after translation, so a translation must keep the one %u, which matches the unsigned
    // argument.
    case kFailSettingsNotWritten:
        return wxString::Format(_("%u settings could not be written back. The device runs its "
                                  "new firmware."),
                                notWritten);
    case kUpdatedNotCarried:
        return wxString::Format(_("Updated; %u settings could not be carried over"), notWritten);
    case kFailNoSessionAfterBurn:
        return _(
            "The device runs its new firmware but did not open a session: its settings "
            "were not written back.");
    case kFailWrongFirmware:
        return _(
            "The device came back with another firmware than the one sent: its settings "
            "were not written back.");
    // Neither expected firmware was found, so writing is left to an explicit restore, the user's
    // own choice.
    case kFailOtherFirmware:
        return _(
            "The device runs neither the firmware it had before the update nor the "
            "update's image: nothing was written to it. Its settings are in the backup "
            "file; to write them to it all the same, restore that backup.");
    case kFailNewFirmwareNotStarted:
        return _(
            "The device does not start the new firmware: it came back with its old one "
            "twice. Its settings are back on it and verified.");
    // After the burn the new firmware cannot be confirmed, so the settings were held back; before
    // it, the missing version only prevents the choice of an image.
    case kFailFirmwareUnknown:
        return burnStarted ? _("The device is back but never told which firmware it runs: its "
                               "settings were not written back.")
                           : _("The device did not tell which firmware it runs, so no image can "
                               "be chosen for it. Nothing was changed on it; check the cable "
                               "and try again.");
    case kFailNoReboot:
        return _(
            "The device did not come back after the burn (it may wait in its boot "
            "loader): check the cable.");
    case kFailLinkLost:
        return burnStarted ? _("The connection to the device was lost while its settings were "
                               "written back: check the cable.")
                           : _("The connection to the device was lost. It still runs its old "
                               "firmware; nothing was changed on it.");
    case kBurnTwoBootLoaders:
        return _(
            "Two devices of this model are in their boot loader: unplug the one that is "
            "not this device.");
    case kFailStopped:
        return burnStarted ? _("The update was stopped on request after the device had left "
                               "its firmware.")
                           : _("The update was stopped on request before the device left its "
                               "firmware; nothing was changed on it.");
    // Codes without a case end here, among them transfer codes such as kBurnLineTimeout, and
    // burnStarted alone picks the text. A new code that fits neither text needs its own case.
    default:
        return burnStarted ? _("The device waits in its boot loader; its settings were not "
                               "written back.")
                           : _("Nothing was changed on the device.");
    }
}

wxString LockFailureAdvice(const std::string& why) {
    // A reason is expected without capital or full stop: "the lock folder X cannot be used: it is
    // a link" becomes "The lock folder X cannot be used: it is a link." The added full stop also
    // gives where[0] a character if the conversion yields nothing.
    wxString where = why.empty() ? wxString(_("The lock folder cannot be used."))
                                 : wxString::FromUTF8(why) + ".";
    where[0] = wxToupper(where[0]);
    return where + " " +
           _("Nothing was sent to the device: without its lock another program instance could "
             "talk to it at the same time. The lock folder must be a folder of this user, not a "
             "link: remove it (it is made again, private to the user), then try again.");
}

wxString TransferFailureCause(int code) {
    switch (code) {
    case kFailNoReboot: return _("The device did not come back in time after the transfer.");
    // These five share one sentence, so the number in it is what tells them apart.
    case kBurnNoBootLoader:
    case kBurnLineTimeout:
    case kBurnLineTooLong:
    case kBurnNoMarker:
    case kBurnTextEnded:
        return wxString::Format(_("The transfer of the image did not end (Code %d)."), code);
    // An empty result means there is no separate cause to show; FailureAdvice still has a text for
    // the code.
    default: return wxString();  // its advice guesses nothing
    }
}

wxString RestoreFailureAdvice(int code, bool written, unsigned notWritten) {
    // This switch returns on every path, so the second one is reached only once a setting was
    // sent. kFailLinkLost shows the difference: before that it takes the default, settings as they
    // were; afterwards it warns of a mixture.
    if (!written) {
        switch (code) {
        case kFailBackupRefused:
            return _("The backup does not fit this device. Nothing was written to it.");
        case kFailBackupNotWritten:
            return _(
                "The settings the device has now could not be saved to a backup file (is "
                "the disk full or the data folder read-only?). Nothing was written to it.");
        case kFailSettingsNotRead:
            return _(
                "The device did not send all of its settings, so they could not be saved "
                "first. Nothing was written to it.");
        case kFailStopped:
            return _(
                "The restore was stopped on request before anything was written to the "
                "device.");
        default:
            return _(
                "The restore ended before anything was written to the device; its "
                "settings are as they were.");
        }
    }
    switch (code) {
    case kFailLinkLost:
        return _(
            "The connection to the device was lost while the backup was written to it: "
            "it now holds some of the backup's settings and some of its own. Check the "
            "cable.");
    case kFailSettingsNotWritten:
        return wxString::Format(_("%u settings could not be written: the device holds some of "
                                  "the backup's settings and some of its own."),
                                notWritten);
    case kFailSettingsDiffer: return _("Some settings read back differ from the backup's.");
    case kFailStopped:
        return _(
            "The restore was stopped on request while the backup was written: the device "
            "holds some of the backup's settings and some of its own.");
    // Also taken by codes that have a case only in the first switch, such as kFailBackupRefused:
    // once written is true, a mixture is reported.
    default:
        return _(
            "The restore did not finish: the device holds some of the backup's settings "
            "and some of its own.");
    }
}
