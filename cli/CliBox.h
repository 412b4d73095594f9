// kvd03-cli update --all / update S1 S2 ...: a box of devices at once, one
// worker process per device (kvd03-cli itself with the hidden --worker option,
// which reports JSON Lines on its standard output, cli/CliJson.h).
//
// The identification keeps its texts in process-wide buffers, one device at a
// time per process: the parallelism comes from processes. Workers of units that
// share a boot identity take turns on its lock between the instances
// (devices/DeviceLocks.h) from before the burn until their device is back in
// its firmware; the rest of their updates overlaps. A worker that fails or is
// killed never stops another; a stop request (Ctrl-C, SIGTERM) is passed on to
// every worker, which stops at its safe point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Cli.h"

struct BoxDevice {
    std::string serial;
    uint16_t productId = 0;
    std::string model;  // "kvd01"
    std::string from;   // the firmware it runs, as the scan read it
    std::string to;     // the package's image for it ("" when the worker decides)
};

// Updates the devices with at most options.jobs workers at once (0: all at
// once); shows each device's stage and a summary (or, with --json, passes the
// workers' events on). The exit status of the first device (in the given
// order) that did not end well, else 0.
int RunBox(const std::vector<BoxDevice>& devices, const CliOptions& options);
