// Short time-outs for the tests: the link, the burn and the update wait
// fractions of a second where the devices are given seconds or minutes.
#pragma once

#include "update/UpdateEngine.h"

inline UpdateTiming ShortUpdateTiming() {
    UpdateTiming t;
    // Every driver link: the device's acknowledgement is awaited 300 ms.
    CommunicationThread::Timing l;
    l.settleMs = 20;
    l.reopenMs = 20;
    l.ackWaitMs = 300;
    t.driver.linkTiming = l;
    BurnerThread::Timing b;
    b.stepMs = 20;
    b.bootPolls = 250;       // 5 s for the boot loader's USB device
    b.markerProbes = 15;
    b.probePauseMs = 20;
    b.lineWaitMs = 400;
    b.takeoverPauseMs = 50;
    t.driver.burnerTiming = b;
    t.rebootTicks = 1000;    // at least 10 s for the device to come back
    t.rebootPauseMs = 50;
    t.endSessionPauseMs = 20;
    t.disconnectPauseMs = 50;
    return t;
}
