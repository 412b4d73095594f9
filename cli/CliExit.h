// The exit status of kvd03-cli, for scripts. With several devices, the first
// failure's status.
#pragma once

#include "engine/FailureCodes.h"

enum CliExit : int {
    kExitOk = 0,            // every update done, or the list printed
    kExitUpdateFailed = 1,  // an update failed ("Code (N)"), or a setting was not written
    kExitUsage = 2,         // bad command line
    kExitNoDevice = 3,      // no such device, nothing to update (up to date), or no fitting image
    kExitNotDone = 4,       // ended without updating: no session, or no password given
    kExitUnreachable = 5,   // the device did not answer (its link, its version): nothing was done
    kExitNotCarried = 6,    // updated, but settings the model cannot hold were not carried over
};

// The exit status of an update or restore that ended with "Code (code)".
inline int FailureExit(int code) {
    return code == kUpdatedNotCarried ? kExitNotCarried : kExitUpdateFailed;
}
