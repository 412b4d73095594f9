// Who the device says it is: the identity block and IMEI it sent before the
// transfer (or those its journal record keeps), compared with what it sends
// once it is back after the transfer or a drop. Another unit under the same
// serial number, or a swapped device, gets nothing more written to it. One
// call per tick of the update, on the update's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class kvd_device;

class IdentityCheck {
public:
    enum class Next {
        Wait,     // not all of it back yet: ask again at the next tick
        Same,     // the device is the one it was
        Differs,  // another identity block or IMEI: another unit
        Silent,   // it never sent them in time
    };

    // ticks: how long the device is given to send its identity when back.
    explicit IdentityCheck(int ticks) : ticks(ticks) {}

    // The identity to compare with is the record's (recover): what the device
    // sends from now on is what it says now, never what it was.
    void ExpectRecord(std::vector<uint8_t> block, std::string imei);
    // A message from the device; after: it is back (else it is what it was).
    void Note(const uint8_t* message, int length, bool after);
    // Before the transfer: what it was is known (or need not be).
    bool KnownBefore() const { return fromRecord || !blockBefore.empty(); }
    bool HasBefore() const { return !blockBefore.empty(); }
    // Before the transfer, every tick while it is not known (the poll did not
    // get it): asked on the first call; true once answerTicks have passed.
    bool BeforeOverdue(kvd_device& device, int answerTicks);

    // Step 1: forget what it said when back, ask again.
    void Begin(kvd_device& device);
    // Step 2, every tick: what it said decides.
    Next Answer(kvd_device& device);
    // Which part differed, for the log.
    const char* WhatDiffers() const;

private:
    int ticks;
    int waited = 0;
    int askedBefore = 0;  // BeforeOverdue's calls
    bool fromRecord = false;
    std::vector<uint8_t> blockBefore, blockAfter;
    std::string imeiBefore, imeiAfter;
};
