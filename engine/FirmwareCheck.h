// Which firmware the device runs, from the version text it sends: asked once,
// then again with pauses that grow (engine/AnswerWait.h), up to a long bound.
// A device that runs the new image but answers late is not failed for it. One
// call per tick of the update, on the update's thread; the update decides what
// the version means (the image sent, the firmware it had, another one).
#pragma once

#include <string>

class kvd_device;

class FirmwareCheck {
public:
    enum class Next {
        Wait,    // not told yet
        Told,    // Version() holds what the device sent
        Silent,  // it never told its firmware in time
    };

    // firstPauseTicks: the first pause before the version text is asked
    // again; longTicks: how long the device is given in all (at least the
    // first pause).
    FirmwareCheck(int firstPauseTicks, int longTicks)
        : firstPauseTicks(firstPauseTicks), longTicks(longTicks) {}

    // Step 1: forget the version text told before, ask for it.
    void Begin(kvd_device& device);
    // Step 2, every tick: the version text the device sent, if any.
    Next Answer(kvd_device& device);
    const std::string& Version() const { return version; }

private:
    int firstPauseTicks;
    int longTicks;
    int waited = 0;
    std::string version;
};
