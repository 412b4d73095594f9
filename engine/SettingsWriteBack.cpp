#include "engine/SettingsWriteBack.h"

#include <algorithm>

#include <wx/log.h>

#include "drivers/kvd_device.h"
#include "engine/SettingsRead.h"
#include "engine/UpdateEngineParts.h"

using namespace engine_parts;

namespace {
// Sends the write of (id, element) from the store: 0 when acknowledged.
int WriteEntry(kvd_device& device, int id, int el) {
    return device.ElementCount(id) > 0 ? device.WriteElement(id, el) : device.WriteParameter(id);
}
}  // namespace

unsigned PendingToWrite(kvd_device& device) {
    unsigned count = 0;
    for (unsigned id = kWriteFirstId; id <= kWriteLastId; ++id) {
        const int n = std::max(device.ElementCount(static_cast<int>(id)), 1);
        for (int el = 0; el < n; ++el)
            if (device.IsPending(static_cast<int>(id), el)) ++count;
    }
    return count;
}

void SettingsWriteBack::Begin(kvd_device& device) {
    next = kWriteFirstId;
    element = 0;
    unacknowledged.clear();
    refused.clear();
    silent = 0;
    dropped = 0;
    total = PendingToWrite(device);
}

unsigned SettingsWriteBack::Written(kvd_device& device) const {
    const unsigned pending = PendingToWrite(device);
    return std::min(pending > total ? 0 : total - pending, std::max(total, 1u));
}

// A device that restarts or a USB hiccup is waited out for a while; then the
// session is opened again and the write-back goes on where it stopped.
SettingsWriteBack::Next SettingsWriteBack::Step(kvd_device& device) {
    if (!device.IsConnected()) {
        if (dropped == 0) wxLogVerbose("Update: the link dropped while writing settings");
        return ++dropped > dropTicks ? Next::LinkLost : Next::Waiting;
    }
    if (dropped > 0) {
        dropped = 0;
        return Next::Resume;
    }
    if (next <= kWriteLastId) {
        WriteOne(device);
        return Next::Wrote;
    }
    if (unacknowledged.empty()) return Next::Done;
    bool silentTooLong = false;
    const bool none = RetryOne(device, silentTooLong);
    if (silentTooLong) return Next::LinkLost;
    return none ? Next::Done : Next::Retried;
}

// One (id, element) pair per tick.
void SettingsWriteBack::WriteOne(kvd_device& device) {
    const int id = static_cast<int>(next);
    const int el = static_cast<int>(element);
    const int n = device.ElementCount(id);
    if (device.IsPending(id, el)) {
        const int rc = WriteEntry(device, id, el);
        // Lost with the link: written again once the device is back.
        if (rc != 0 && !device.IsConnected()) return;
        if (rc != 0) {
            // The device may have taken it while its acknowledgements were
            // silent: sent again after the pass, the verify decides. Its
            // copies still in the link would hold up every later write.
            wxLogVerbose("Update: writing setting %u (%u) was not acknowledged", next, element);
            unacknowledged.emplace_back(id, el);
            device.DiscardQueuedMessages();
        }
        device.ClearPending(id, el);
    }
    if (n <= 0 || element + 1 >= static_cast<unsigned>(n)) {
        ++next;
        element = 0;
    } else {
        ++element;
    }
}

// The writes the pass could not get acknowledged, one per tick; true when
// none is left. Acknowledged now: done. Not acknowledged while the device
// acknowledges a harmless request right after: it answers but does not take
// this write (refused, reported at the end). Acknowledging nothing at all:
// the device is silent; the write stays for a later tick, at most
// silenceRetries such ticks in a row. The link sends one message at a time
// and repeats it until acknowledged: what was not acknowledged is dropped
// from it before the next message.
bool SettingsWriteBack::RetryOne(kvd_device& device, bool& silentTooLong) {
    const auto [id, el] = unacknowledged.front();
    if (WriteEntry(device, id, el) == 0) {
        unacknowledged.erase(unacknowledged.begin());
        silent = 0;
        return unacknowledged.empty();
    }
    if (!device.IsConnected()) return false;  // waited out, then sent again
    device.DiscardQueuedMessages();
    if (device.RequestVersionText() == 0) {
        wxLogVerbose("Update: the device does not take setting %d (%d)", id, el);
        refused.push_back(EntryName(device, id, el));
        unacknowledged.erase(unacknowledged.begin());
        silent = 0;
        return unacknowledged.empty();
    }
    if (!device.IsConnected()) return false;
    device.DiscardQueuedMessages();
    if (++silent > silenceRetries) {
        wxLogVerbose("Update: the device acknowledges nothing while settings are written");
        silentTooLong = true;
    }
    return false;
}
