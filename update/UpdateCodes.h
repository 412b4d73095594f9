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
};

// Failure codes of the update's own stages.
enum UpdateFailure : int {
    kFailNoReboot = 50,             // the device was not back in time after the burn
    kFailNoSessionAfterBurn = 60,   // the device back after the burn never granted a session
    kFailLinkLost = 70,             // the link was lost while settings were read or written
    kFailImageRefused = 254,        // the driver refused the image (or the model has no driver)
};
