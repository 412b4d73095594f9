// After a failure, where the device stands, seen on the bus: running (and the
// firmware its version text names), waiting in its boot loader, or gone. The
// failure's sentence is chosen from what was seen, never guessed from the
// stage the update had reached. One call per tick of the update.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/DeviceInfo.h"

class kvd_device;
struct JournalRecord;

struct DeviceStanding {
    enum class Where {
        NotLooked,           // no look was made (nothing on the device changed)
        Absent,              // neither running under its serial nor a boot loader of its model
        Running,             // running under its serial
        BootLoader,          // not running; one boot loader of its model is on the bus
        SeveralBootLoaders,  // not running; more than one boot loader of its model
    };
    Where where = Where::NotLooked;
    std::string firmware;  // Running: the version text it sent ("" when it sent none)
    unsigned bootLoaders = 0;
};

class DeviceLook {
public:
    // ticks: how long the device is given to be seen (its link back, its
    // version text) before the bus alone decides.
    explicit DeviceLook(int ticks) : ticks(ticks) {}

    // Starts a look for the running device serial of productId; driver: the
    // link that reaches that device once it runs (null when there is none).
    void Begin(const std::string& serial, uint16_t productId, kvd_device* driver);
    // One tick; true once the look is over and Seen() holds what it found.
    bool Step();
    const DeviceStanding& Seen() const { return seen; }

private:
    bool OnBus();

    int ticks;
    int waited = 0;
    std::string serial;
    uint16_t productId = 0;
    kvd_device* driver = nullptr;
    bool running = false;
    DeviceStanding seen;
};

// Where the device of an open record stands before recover: running under
// its serial (identified), or, not running, the boot loaders of its model on
// the bus (one of them is device when there is exactly one). Neither: it may
// be restarting (recover run right after the program was killed), so it is
// looked for up to waitMs; stop is asked between looks.
struct RecordDevice {
    DeviceStanding seen;
    DeviceInfo device{};
};
RecordDevice FindRecordDevice(const JournalRecord& record, const std::string& lockFolder,
                              uint32_t waitMs, const std::function<bool()>& stop);
