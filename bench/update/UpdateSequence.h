// A whole update of a device in its application firmware, run to its end by
// the update engine on this thread (as the command line runs it) once the
// device is identified: session, settings read one id per 10 ms tick, burn,
// wait for the reboot, session, settings written back, read again and
// compared. Each stage's duration is taken from the time the engine reports
// its start and end, so that a gap to the floor can be placed.
#pragma once

#include <cstdint>

#include "engine/UpdateEngine.h"

// The result of a run whose device did not tell its firmware when identified.
constexpr int kUnidentified = -2;

struct UpdateTimes {
    int result = 0;             // -1 on success, kUnidentified, else the failure code ("Code (N)")
    double totalMs = 0;         // "Begin Update" to success
    double sessionMs = 0;       // first session: first step to the granted answer
    double readMs = 0;          // read stage
    double burnMs = 0;          // read done to the burn result
    double streamMs = 0;        // ... of which the line stream: first progress seen to result
    int streamFromPercent = 0;  // the percent of that first progress (none is seen in time
                                // while the engine waits out the link loss at the boot entry)
    double rebootMs = 0;        // burn result until the link is back
    double backMs = 0;          // link back to the write's start: the pause after the
                                // reboot, the second session, the identity and firmware checks
    double writeMs = 0;         // write stage
    double verifyMs = 0;        // verify: the settings read again and compared
    int writeTicks = 0;         // ticks of the write stage, its first included
    int settingsWritten = 0;    // pending entries at the start of the write stage
    int disconnectPauses = 0;   // link losses the engine waited out mid-update
};

// The read asks ids 3 to 60 and 120 to 203, one per tick after its first.
constexpr int kReadTicks = 1 + (60 - 3 + 1) + (203 - 120 + 1);

UpdateTimes RunUpdate(uint16_t productId, const char* appSerial, int imageIndex,
                      const UpdateTiming& timing = UpdateTiming());
