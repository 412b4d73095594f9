#include "engine/SettingsRead.h"

#include <algorithm>
#include <cstdint>

#include "drivers/kvd_device.h"
#include "engine/UpdateEngineParts.h"

using namespace engine_parts;

void SettingsRead::Begin(kvd_device& device) {
    next = kReadFirstId;
    range = 0;
    ticks = 0;
    percent = 0;
    device.ClearAnswered();
}

bool SettingsRead::AskNext(kvd_device& device) {
    device.RequestParameter(static_cast<uint8_t>(next));
    if (range == 0) {
        if (next > kReadFirstRangeLast) {
            next = kReadSecondId;
            range = 1;
        } else {
            ++next;
        }
        return false;
    }
    if (next > kReadSecondRangeLast) return true;
    ++next;
    return false;
}

bool SettingsRead::Tick() {
    ++ticks;
    const int now = std::min(ticks * 100 / kReadTicks, 100);
    if (now == percent) return false;
    percent = now;
    return true;
}

std::vector<std::string> SettingsRead::Missing(kvd_device& device, bool askAgain) const {
    std::vector<std::string> missing;
    for (unsigned id = kReadFirstId; id <= kReadSecondRangeLast + 1; ++id) {
        if (id == kReadFirstRangeLast + 2) id = kReadSecondId;
        const int n = device.ExpectedElements(static_cast<int>(id));
        bool any = false;
        for (int e = 0; e < n; ++e) {
            if (device.Answered(static_cast<int>(id), e)) continue;
            any = true;
            missing.push_back(EntryName(device, static_cast<int>(id), e));
        }
        if (any && askAgain) device.RequestParameter(static_cast<uint8_t>(id));
    }
    return missing;
}

std::string EntryName(kvd_device& device, int id, int element) {
    return device.ElementCount(id) > 0 ? std::to_string(id) + "/" + std::to_string(element)
                                       : std::to_string(id);
}
