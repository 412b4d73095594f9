// After the transfer, the wait for the device to run its firmware again, up to
// the reboot's bound: its own link back under its serial number or, for an
// update begun in the boot loader (which could not tell its serial number),
// a running device of the model that was not on the bus when the update
// began, once the boot loader has left the bus. One call per tick of the
// update, on the update's thread; the update opens the returned device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class kvd_device;

class DeviceReturn {
public:
    enum class Next {
        Wait,      // not back yet
        Back,      // back (Appeared: serial names it)
        TimedOut,  // not back within the reboot's ticks
    };

    // ticks: how long the device is given to come back.
    explicit DeviceReturn(int ticks) : ticks(ticks) {}

    // Before an update begun in the boot loader: the running devices of the
    // model now (the one that comes back is none of them).
    void NoteRunning(uint16_t productId);
    // The wait starts: its ticks are counted from here.
    void Begin() { left = ticks; }
    // Every tick: the device's link is back.
    Next Reconnect(kvd_device& device);
    // Every tick, after an update begun in the boot loader: a running device
    // of the model not noted before (looked for every few ticks: each look
    // enumerates the bus).
    Next Appeared(uint16_t productId, std::wstring& serial);

private:
    int ticks;
    int left = 0;
    std::vector<std::wstring> runningBefore;
};
