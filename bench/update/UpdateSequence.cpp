#include "bench/update/UpdateSequence.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "bench/update/Inbox.h"
#include "drivers/Models.h"
#include "drivers/kvd_device.h"
#include "link/LinkEvents.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The dialog's GUI thread, reduced to what the timing needs: events are
// handled between ticks, the step timer is re-armed after each step.
class Runner {
public:
    Runner(const UpdateWaits& w) : waits(w) {}

    kvd_device* driver = nullptr;
    Inbox inbox;
    UpdateWaits waits;
    UpdateTimes times;
    bool connected = false;
    bool updating = false;
    int burnResult = 0;
    bool progressSeen = false;
    Clock::time_point firstProgress;
    Clock::time_point resultAt;

    void Drain() {
        Inbox::Item item;
        while (inbox.Take(item)) {
            if (item.type == EVT_LINK_MESSAGE) {
                if (driver != nullptr && item.payload != nullptr)
                    driver->HandleMessage(item.payload, item.value);
            } else if (item.type == EVT_LINK_RESULT) {
                burnResult = item.value;
                resultAt = item.at;
            } else if (item.type == EVT_BURN_PROGRESS) {
                if (!progressSeen) firstProgress = item.at;
                progressSeen = true;
            } else if (item.type == EVT_LINK_CONNECTED) {
                connected = true;
            } else if (item.type == EVT_LINK_DISCONNECTED && updating) {
                ++times.disconnectPauses;
                platform::SleepMs(waits.disconnectPauseMs);
            }
            delete[] item.payload;
        }
    }

    void Tick() {
        platform::SleepMs(waits.tickMs);
        Drain();
    }

    // States 1 to 3; 0 once granted.
    int Session() {
        int waited = 0;
        driver->SetAccessState(1);
        Tick();
        bool request = true;
        for (;;) {
            if (request) {
                driver->StartSession();
                request = false;
                Tick();
                continue;
            }
            const uint8_t state = driver->GetAccessState();
            if (state == 2) return 0;
            if (state == 3) return 3;  // a password would be asked here
            if (++waited > 100) return -1;
            if (waited % 20 == 0) request = true;
            Tick();
        }
    }

    // State 4: the first tick sets up, then one id per tick.
    int ReadSettings() {
        ++times.readTicks;
        Tick();
        unsigned id = 3;
        for (;;) {
            driver->RequestParameter(static_cast<uint8_t>(id));
            ++times.readTicks;
            if (!driver->IsConnected()) return 70;
            const bool last = id > 202;
            id = id > 59 && id < 120 ? 120 : id + 1;
            Tick();
            if (last) return 0;
        }
    }

    // State 5: one (id, element) pair per tick.
    void WriteSettings() {
        times.settingsWritten = driver->PendingCount();
        ++times.writeTicks;
        Tick();
        unsigned id = 4, element = 0;
        while (id <= 202) {
            const int n = driver->ElementCount(static_cast<int>(id));
            if (driver->IsPending(static_cast<int>(id), static_cast<int>(element))) {
                if (n > 0)
                    driver->WriteElement(static_cast<int>(id), static_cast<int>(element));
                else
                    driver->WriteParameter(static_cast<int>(id));
                driver->ClearPending(static_cast<int>(id), static_cast<int>(element));
            }
            if (n == 0 || element == static_cast<unsigned>(n - 1)) {
                ++id;
                element = 0;
            } else {
                ++element;
            }
            ++times.writeTicks;
            Tick();
        }
    }

    // States 7, 9, 8 and 10; 0 once the device is back.
    int BurnAndReboot(const FirmwareImage* image) {
        if (!driver->SelectFirmware(image)) return 254;
        Tick();
        if (driver->StartBurner() != -1) return 1;
        burnResult = 0;
        Tick();
        while (burnResult == 0) Tick();
        if (burnResult != -1) return burnResult;
        times.burnMs = MsSince(burnStart);
        times.streamMs = progressSeen
            ? std::chrono::duration<double, std::milli>(resultAt - firstProgress).count()
            : 0;
        Tick();
        const Clock::time_point rebootStart = Clock::now();
        for (int left = waits.rebootTicks;; --left) {
            if (driver->IsConnected()) {
                times.rebootMs = MsSince(rebootStart);
                times.burnToConnectedMs = MsSince(burnStart);
                platform::SleepMs(waits.rebootPauseMs);
                return 0;
            }
            if (left == 0) return 50;
            Tick();
        }
    }

    Clock::time_point burnStart;
};

}  // namespace

UpdateTimes RunUpdate(uint16_t productId, const char* appSerial, const FirmwareImage* image,
                      const UpdateWaits& waits) {
    Runner r(waits);
    DeviceInfo device = EmptyDeviceInfo();
    device.vendorId = DEVICE_VENDOR_ID;
    device.productId = productId;
    std::swprintf(device.serialNumber, sizeof device.serialNumber / sizeof(wchar_t), L"%s",
                  appSerial);
    device.serialValue = std::atoi(appSerial);
    r.driver = CreateUpdateDriver(productId, &r.inbox, device, false);
    if (r.driver == nullptr) {
        r.times.result = 1;
        return r.times;
    }
    // The dialog is opened on a connected device: wait for the link.
    for (int i = 0; i < 500 && !r.connected; ++i) r.Tick();

    r.updating = true;
    const Clock::time_point start = Clock::now();
    platform::SleepMs(waits.firstTickMs);
    r.Drain();
    Clock::time_point t = Clock::now();
    int code = r.Session();
    r.times.sessionMs = MsSince(t);
    if (code == 0) {
        r.Tick();
        t = Clock::now();
        code = r.ReadSettings();
        r.times.readMs = MsSince(t);
    }
    if (code == 0) {
        r.burnStart = Clock::now();
        code = r.BurnAndReboot(image);
    }
    if (code == 0) {
        t = Clock::now();
        code = r.Session();
        r.times.session2Ms = MsSince(t);
    }
    if (code == 0) {
        r.Tick();
        t = Clock::now();
        r.WriteSettings();
        r.times.writeMs = MsSince(t);
        r.Tick();  // state 11
        r.times.totalMs = MsSince(start);
        r.times.result = -1;
    } else {
        r.times.result = code;
    }
    r.updating = false;
    if (r.driver->IsConnected()) r.driver->EndSession();
    delete r.driver;
    r.driver = nullptr;
    r.Drain();
    return r.times;
}
