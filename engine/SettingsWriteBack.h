// The write-back of the settings in the driver's store: every pending
// (id, element) of the write range once, one per tick, then what the device
// did not acknowledge once more; a drop of the link waited out for a while.
// One call per tick, on the update's thread; the update reports progress and
// decides what a drop or a silence leads to.
#pragma once

#include <string>
#include <utility>
#include <vector>

class kvd_device;

class SettingsWriteBack {
public:
    enum class Next {
        Wrote,     // one entry of the pass (progress moved)
        Retried,   // one write not acknowledged in the pass, sent again
        Waiting,   // the link is away: waited out
        Resume,    // the link is back after a drop: open the session again, then go on
        Done,      // every entry written (refused ones in Refused())
        LinkLost,  // the link stayed away, or the device acknowledged nothing for too long
    };

    // dropTicks: ticks a drop of the link is waited out; silenceRetries:
    // retries in a row during which the device acknowledged nothing before
    // the link counts as lost.
    SettingsWriteBack(int dropTicks, unsigned silenceRetries)
        : dropTicks(dropTicks), silenceRetries(silenceRetries) {}

    // The first tick: the pass starts at the write range's first id.
    void Begin(kvd_device& device);
    Next Step(kvd_device& device);
    // Progress: the entries there were to write, and those written so far
    // (late answers may add pending entries: never below 0 nor past Total()).
    unsigned Total() const { return total; }
    unsigned Written(kvd_device& device) const;
    // Settings the device answered around but did not take, "id" or "id/element".
    const std::vector<std::string>& Refused() const { return refused; }

private:
    void WriteOne(kvd_device& device);
    bool RetryOne(kvd_device& device, bool& silentTooLong);

    int dropTicks;
    unsigned silenceRetries;
    unsigned next = 0;     // the id of the pass's next entry
    unsigned element = 0;  // ... and its element
    unsigned total = 0;
    int dropped = 0;      // ticks without the link
    unsigned silent = 0;  // retries in a row the device acknowledged nothing
    std::vector<std::pair<int, int>> unacknowledged;
    std::vector<std::string> refused;
};

// The entries of the write range the driver's store still has pending (the
// read marks others, 3 and 203, too).
unsigned PendingToWrite(kvd_device& device);
