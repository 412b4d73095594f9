/*
 * Finds out where a device stands by looking for its serial among the running devices and for boot
 * loaders of its model, which are matched by product alone. FindRecordDevice blocks and repeats
 * its look with pauses; DeviceLook spreads the work over ticks, Begin first and then Step until it
 * returns true. There a version text from the link settles the matter at once; otherwise the
 * latest bus listing decides.
 */
#include "engine/DeviceLook.h"

#include <algorithm>

#include "common/WideText.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/kvd_device.h"
#include "engine/UpdateJournal.h"
#include "platform/Platform.h"

namespace {
// The bus is listed every few ticks: each listing enumerates every device.
constexpr int kListEveryTicks = 10;
// A boot loader seen this long with the device not running is where it waits.
constexpr int kBootLoaderSettledTicks = 50;
// The version text is asked for again after this many ticks without it.
constexpr int kAskAgainTicks = 50;
// Between two looks for a device that is restarting.
constexpr uint32_t kLookPauseMs = 200;

// One look at the bus for the device of record.
RecordDevice LookOnce(const JournalRecord& record, const std::string& lockFolder) {
    const std::wstring serial(record.serial.begin(), record.serial.end());
    const DeviceScan scan = ScanDevices(kMaxDevices, lockFolder, serial);
    RecordDevice found;
    for (const DeviceInfo& d : scan.devices) {
        if (d.productId != record.productId) continue;
        // A running match ends the loop, so bootLoaders then counts only those listed before it.
        if (!RunsBootLoader(d) && serial == d.serialNumber) {
            found.seen.where = DeviceStanding::Where::Running;
            found.seen.firmware = FieldText(d.versionText).utf8_string();
            found.device = d;
            return found;
        }
        if (RunsBootLoader(d)) {
            // The first boot loader stays in device even when more follow; it names the device
            // only with a count of one.
            if (found.seen.bootLoaders++ == 0) found.device = d;
        }
    }
    using W = DeviceStanding::Where;
    found.seen.where = found.seen.bootLoaders == 1  ? W::BootLoader
                       : found.seen.bootLoaders > 1 ? W::SeveralBootLoaders
                                                    : W::Absent;
    return found;
}
}  // namespace

RecordDevice FindRecordDevice(const JournalRecord& record, const std::string& lockFolder,
                              uint32_t waitMs, const std::function<bool()>& stop) {
    RecordDevice found = LookOnce(record, lockFolder);
    const uint32_t giveUp = platform::TickCount() + waitMs;
    // The first look comes before this test, so a waitMs of 0 still gives one. An empty stop must
    // not be called: it would throw.
    while (found.seen.where == DeviceStanding::Where::Absent && !(stop && stop()) &&
           !platform::TickPassed(platform::TickCount(), giveUp)) {
        platform::SleepMs(kLookPauseMs);
        found = LookOnce(record, lockFolder);
    }
    return found;
}

void DeviceLook::Begin(const std::string& serialOf, uint16_t product, kvd_device* link) {
    serial = serialOf;
    productId = product;
    driver = link;
    waited = 0;
    running = false;
    seen = DeviceStanding();
    ClearVersionText();
    if (driver != nullptr && driver->IsConnected()) driver->RequestVersionText();
}

bool DeviceLook::OnBus() {
    const std::vector<std::wstring> serials = RunningSerials(productId);
    running = std::any_of(serials.begin(), serials.end(),
                          [this](const std::wstring& s) { return Narrow(s) == serial; });
    seen.bootLoaders = CountBootLoaders(productId);
    return running || seen.bootLoaders > 0;
}

bool DeviceLook::Step() {
    const bool connected = driver != nullptr && driver->IsConnected();
    const std::string version = connected ? driver->GetVersionText().utf8_string() : "";
    if (!version.empty()) {
        seen.where = DeviceStanding::Where::Running;
        seen.firmware = version;
        return true;
    }
    // Begin has asked a connected device already, so tick 0 is left out: requests follow at 50,
    // 100 and so on.
    if (connected && waited > 0 && waited % kAskAgainTicks == 0) driver->RequestVersionText();
    if (waited % kListEveryTicks == 0) OnBus();
    ++waited;
    // Counted from Begin, not from the first sight of the boot loader. Without a version text and
    // with ticks at 100, a boot loader in the latest listing ends the look at call 51, anything
    // else at call 101.
    const bool settled = !running && seen.bootLoaders > 0 && waited > kBootLoaderSettledTicks;
    if (!settled && waited <= ticks) return false;
    using W = DeviceStanding::Where;
    // The serial outweighs boot loaders, which may be other devices: running beside one boot
    // loader is Running.
    seen.where = running                 ? W::Running
                 : seen.bootLoaders == 1 ? W::BootLoader
                 : seen.bootLoaders > 1  ? W::SeveralBootLoaders
                                         : W::Absent;
    return true;
}
