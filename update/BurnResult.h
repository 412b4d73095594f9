// The result codes of the firmware transfer: the thread posts one of them with
// EVT_LINK_RESULT when it ends; kvd_device::StartBurner returns one when the
// transfer could not start. The update reports a failed transfer with its code
// ("Code (N)").
#pragma once

enum BurnResult : int {
    kBurnOk = -1,              // the boot loader accepted the terminating record
    kBurnNoBootLoader = 1,     // boot loader never appeared, or it rejected a line (or the
                               // transfer thread could not start)
    kBurnLineTimeout = 2,      // a line got no answer in time
    kBurnLineTooLong = 6,      // a line does not fit one message
    kBurnNoMarker = 20,        // the boot loader never showed its marker
    kBurnTextEnded = 21,       // the text ended without an accepted terminating record
    kBurnTwoBootLoaders = 30,  // more than one boot loader with the device's identity:
                               // nothing streamed
    kBurnDeviceStayed = 31,    // the chosen device was still on the bus when a boot loader of
                               // its model answered: that one may be another unit; nothing streamed
    kBurnSecondBootLoader = 32,  // a second boot loader of the identity appeared while streaming:
                                 // stopped before the next line
    kBurnImageRefused = 254,     // no image to send: none selected, or the driver refused it
};
