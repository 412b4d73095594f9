#include "cli/CliTiming.h"

bool ApplyTimingOption(const std::string& arg, UpdateTiming& timing) {
#ifdef KVD_SIMULATED_BUS
    if (arg == "--short-waits") {
        ShortenWaits(timing);
        // Another instance's whole update of a unit of the model still fits.
        timing.modelLockWaitMs = 120000;
        timing.deviceLockWaitMs = 8000;
        return true;
    }
#endif
    (void)arg;
    (void)timing;
    return false;
}
