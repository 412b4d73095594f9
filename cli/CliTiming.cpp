#include "cli/CliTiming.h"

bool ApplyTimingOption(const std::string& arg, UpdateTiming& timing) {
#ifdef KVD_SIMULATED_BUS
    if (arg == "--short-waits") {
        CommunicationThread::Timing link;
        link.settleMs = 20;
        link.reopenMs = 20;
        link.ackWaitMs = 300;
        timing.driver.linkTiming = link;
        BurnerThread::Timing burner;
        burner.stepMs = 20;
        burner.bootPolls = 250;
        burner.markerProbes = 15;
        burner.probePauseMs = 20;
        burner.lineWaitMs = 400;
        burner.takeoverPauseMs = 50;
        timing.driver.burnerTiming = burner;
        timing.rebootTicks = 1000;
        timing.accessTicks = 1000;
        timing.verifyAnswerTicks = 1000;
        timing.firmwareCheckLongTicks = 1000;
        timing.rebootPauseMs = 50;
        timing.endSessionPauseMs = 20;
        timing.disconnectPauseMs = 50;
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
