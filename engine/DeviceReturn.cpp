/*
 * Counts down the ticks of the wait and reports whether the device is back, by its link or as a
 * serial missing from the list NoteRunning took.
 */
#include "engine/DeviceReturn.h"

#include <algorithm>

#include "devices/DeviceScan.h"
#include "drivers/kvd_device.h"

void DeviceReturn::NoteRunning(uint16_t productId) { runningBefore = RunningSerials(productId); }

DeviceReturn::Next DeviceReturn::Reconnect(kvd_device& device) {
    if (device.IsConnected()) return Next::Back;
    if (left <= 0) return Next::TimedOut;
    --left;
    return Next::Wait;
}

DeviceReturn::Next DeviceReturn::Appeared(uint16_t productId, std::wstring& serial) {
    constexpr int kLookEveryTicks = 20;
    if (left <= 0) return Next::TimedOut;
    --left;
    // With ticks at 50 the bus is looked at on calls 10, 30 and 50, where left is 40, 20 and 0.
    if (left % kLookEveryTicks != 0 || CountBootLoaders(productId) > 0) return Next::Wait;
    const std::vector<std::wstring> now = RunningSerials(productId);
    const auto isNew = [this](const std::wstring& s) {
        return std::find(runningBefore.begin(), runningBefore.end(), s) == runningBefore.end();
    };
    const auto back = std::find_if(now.begin(), now.end(), isNew);
    if (back == now.end()) return Next::Wait;
    serial = *back;
    return Next::Back;
}
