// Short time-outs for the tests: the link, the burn and the update dialog wait
// fractions of a second where the devices are given seconds or minutes. The
// previous values come back when the object goes.
#pragma once

#include "drivers/kvd_device.h"
#include "link/CommunicationThread.h"
#include "ui/SettingsDialog.h"
#include "update/BurnerThread.h"

class ShortTimings {
public:
    ShortTimings()
        : driver(kvd_device::DefaultOptions()),
          burner(BurnerThread::DefaultTiming()),
          dialog(SettingsDialog::DefaultTiming()) {
        // Every driver link: the device's acknowledgement is awaited 300 ms.
        kvd_device::DefaultOptions().configureLink = [](CommunicationThread* link) {
            CommunicationThread::Timing l;
            l.settleMs = 20;
            l.reopenMs = 20;
            l.ackWaitMs = 300;
            link->SetTiming(l);
        };
        BurnerThread::Timing& b = BurnerThread::DefaultTiming();
        b.stepMs = 20;
        b.bootPolls = 250;       // 5 s for the boot loader's USB device
        b.markerProbes = 15;
        b.probePauseMs = 20;
        b.lineWaitMs = 400;
        b.takeoverPauseMs = 50;
        SettingsDialog::Timing& d = SettingsDialog::DefaultTiming();
        d.rebootTicks = 1000;    // at least 10 s for the device to come back
        d.rebootPauseMs = 50;
        d.endSessionPauseMs = 20;
        d.disconnectPauseMs = 50;
    }
    ~ShortTimings() {
        kvd_device::DefaultOptions() = driver;
        BurnerThread::DefaultTiming() = burner;
        SettingsDialog::DefaultTiming() = dialog;
    }
    ShortTimings(const ShortTimings&) = delete;
    ShortTimings& operator=(const ShortTimings&) = delete;

private:
    kvd_device::Options driver;
    BurnerThread::Timing burner;
    SettingsDialog::Timing dialog;
};
