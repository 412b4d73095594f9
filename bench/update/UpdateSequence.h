// The update dialog's sequence for a device in its application firmware, run
// through the driver at the dialog's tick: session, settings read one id per
// 10 ms tick, burn, wait for the reboot, session, settings written back. Each
// stage's duration is kept so that a gap to the floor can be placed.
#pragma once

#include <cstdint>

#include "package/FirmwareImage.h"

struct UpdateTimes {
    int result = 0;          // -1 on success, else the failure code of the dialog
    double totalMs = 0;      // first step tick to success
    double sessionMs = 0;    // first session (ticks up to the granted answer)
    double readMs = 0;       // read stage
    double burnMs = 0;       // select image to the burn result
    double streamMs = 0;     // ... of which the line stream (first progress to result)
    double rebootMs = 0;     // burn result until the link is back (without the 500 ms pause)
    double session2Ms = 0;   // second session
    double writeMs = 0;      // write stage
    int readTicks = 0;
    int writeTicks = 0;      // ticks of the write stage, its first included
    int settingsWritten = 0; // pending entries at the start of the write stage
    int disconnectPauses = 0; // link losses the dialog waited out mid-update
    double burnToConnectedMs = 0;  // select image until the link is back
};

struct UpdateWaits {
    uint32_t firstTickMs = 100;
    uint32_t tickMs = 10;
    uint32_t rebootPauseMs = 500;
    int rebootTicks = 5000;
    uint32_t disconnectPauseMs = 2000;  // the dialog blocks this long on a link loss mid-update
};

UpdateTimes RunUpdate(uint16_t productId, const char* appSerial, const FirmwareImage* image,
                      const UpdateWaits& waits = UpdateWaits());
