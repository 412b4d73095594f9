// The boot identity of a model, kept between program instances
// (devices/DeviceLocks.h): a boot loader tells nothing but its model, so only
// one unit of a model may wait in its boot loader at a time. An update holds
// it from the image's choice until its device is back in its firmware or the
// update ends; while another instance holds it, the update waits, bounded.
// One call per tick of the update, on the update's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ProcessLock.h"

class ModelLockWait {
public:
    enum class Next {
        Taken,       // this update holds it
        WaitBegins,  // another instance holds it: the wait starts (say so once)
        Waiting,     // still held elsewhere
        TimedOut,    // held elsewhere for longer than the wait
        Unusable,    // it cannot be taken at all
    };

    // folder: the lock folder (empty: the default); waitMs: how long another
    // instance's hold is waited out.
    ModelLockWait(std::string folder, uint32_t waitMs)
        : folder(std::move(folder)), waitMs(waitMs) {}

    // One try, every tick until Taken (at once when held already).
    Next Take(uint16_t productId);
    bool Held() const { return lock.Held(); }
    void Release() { lock.Release(); }
    // Who held it at the last try (or why it cannot be taken).
    const std::string& Holder() const { return holder; }

private:
    std::string folder;
    uint32_t waitMs;
    platform::ProcessLock lock;
    bool waiting = false;
    uint32_t deadline = 0;
    std::string holder;
};
