// Identification of several running devices at once. Within one process the
// devices are identified one after another: each link's open holds the HID
// lock for its settle time, and the identification buffers serve one device
// at a time. So each device goes to a helper process of its own (kvd03-cli's
// hidden "list --worker SERIAL --product N"), all started at once; each
// prints one line, which the parent turns back into the device's record.
//
// Threads: IdentifyWithHelpers blocks its caller until every helper has
// ended (each is bounded by the identification's own waits) and reads the
// helpers on threads of its own; any thread may call it. HelperLine is the
// helper's side, on its main thread.
#pragma once

#include <string>
#include <vector>

#include "common/DeviceInfo.h"

struct DeviceScan;

// The program that identifies one device and the options it gets after its
// own (the data folder for its log); an empty program: no helpers, the
// devices are identified in this process, one after another.
struct IdentifyHelper {
    std::string program;
    std::vector<std::string> options;
};

// What a helper for d does, as its one line: it takes d's serial lock in
// lockFolder (a device another instance talks to is not opened: "busy" and
// who holds it), else identifies d and says what the device told
// ("told", the sales code, the identity block and the firmware name in hex).
std::string HelperLine(DeviceInfo d, const std::string& lockFolder);

// The "told" line of d as identified: what the device told, in hex.
std::string ToldLine(const DeviceInfo& d);
// A helper's output into the listed record d (blocked, without versions): its
// first line that says something, as the identification would have filled d
// (scan.updatable, scan.busy). False, d unchanged, when no line does or the
// line is damaged.
bool ApplyHelperOutput(const std::string& output, DeviceInfo& d, DeviceScan& scan);

// Completes the records scan.devices[rows] of running devices as the
// identification does (versions, image, scan.updatable, scan.busy), one
// helper process each, all at once. A device whose helper cannot be started
// is identified here afterwards; one whose helper ends without a line stays
// blocked, without versions, like a device that does not answer.
void IdentifyWithHelpers(DeviceScan& scan, const std::vector<size_t>& rows,
                         const IdentifyHelper& helper, const std::string& lockFolder);

// The record a helper identifies: the device of this product under this
// serial number (vendor ID, product ID and serial, as the scan fills them).
DeviceInfo RunningRecord(uint16_t productId, const wchar_t* serial);
