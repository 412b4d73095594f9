// The read of every setting, as the read stage and the verify run it: one
// request per tick over the read ranges (ids 3 to 60, then 120 to 203), the
// ticks its progress is shown by (143 in all), and which (id, element) a
// complete read brings has not arrived whole. One call per tick, on the
// update's thread.
#pragma once

#include <string>
#include <vector>

class kvd_device;

class SettingsRead {
public:
    // The first tick: nothing asked yet, every earlier answer forgotten.
    void Begin(kvd_device& device);
    // Every further tick: the next request; true once the last id was asked for.
    // Unacknowledged requests are not reported: the read goes on.
    bool AskNext(kvd_device& device);
    // Counts a tick of the stage (the first included); true when the percent
    // shown changed.
    bool Tick();
    int Percent() const { return percent; }
    // "id" or "id/element" of each entry not arrived whole; with askAgain each
    // id that misses any is asked for once more.
    std::vector<std::string> Missing(kvd_device& device, bool askAgain) const;
    // The wait for the answers once every id was asked for: its ticks.
    void BeginWait() { waited = 0; }
    int WaitTick() { return ++waited; }

private:
    unsigned next = 0;  // the id asked for at the next tick
    int range = 0;      // 0: the first read range, 1: the second
    int ticks = 0;
    int percent = 0;
    int waited = 0;  // ticks of the wait for the answers
};

// How a setting is named in sentences and logs: "id", or "id/element" for an
// array's element.
std::string EntryName(kvd_device& device, int id, int element);
