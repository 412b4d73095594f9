/*
 * Compares what the device's store holds with a backup by encoding the same entries before and
 * after importing the backup into that store. Compare finishes at once unless the name differs and
 * could be written; CheckName then calls for BeginName once and NameAnswer once per tick until it
 * returns true. The list of differences and the expected name carry over between these steps.
 */
#include "engine/SettingsCompare.h"

#include <algorithm>

#include "drivers/Messages.h"
#include "drivers/kvd_device.h"
#include "engine/AnswerWait.h"
#include "engine/SettingsBackup.h"
#include "engine/SettingsRead.h"

// The name always comes first, marked or not. Marks outside the write range or in notCarried are
// left out, so they are never reported as differences.
std::vector<std::pair<int, int>> VerifiedEntries(const SettingsBackup& backup) {
    std::vector<std::pair<int, int>> entries{{msg::kDeviceName, 0}};
    for (const auto& [id, e] : backup.settings.marked) {
        if (id < static_cast<int>(msg::kWriteRange.first) ||
            id > static_cast<int>(msg::kWriteRange.last))
            continue;
        if (backup.settings.notCarried.count(id) != 0) continue;
        entries.emplace_back(id, e);
    }
    return entries;
}

// A difference never stops the name's write-back: the name is written and
// read back first, then the verify reports them all.
SettingsCompare::Next SettingsCompare::Compare(kvd_device& device, const SettingsBackup& backup) {
    const std::vector<std::pair<int, int>> entries = VerifiedEntries(backup);
    std::vector<std::vector<uint8_t>> now(entries.size());
    std::vector<bool> sent(entries.size());
    // Must run before ImportStore, which puts the backup's values in place of the ones encoded
    // here.
    for (size_t i = 0; i < entries.size(); ++i)
        sent[i] = device.WriteMessage(entries[i].first, entries[i].second, now[i]);
    std::string error;
    if (!device.ImportStore(backup.settings, error)) {
        differences.assign(1, "backup: " + error);
        return Next::Unusable;
    }
    // Leaves no pending marks behind, so the name set further down is the only one.
    device.ClearAllPending();
    differences.clear();
    bool nameDiffers = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto [id, el] = entries[i];
        std::vector<uint8_t> then;
        const bool written = device.WriteMessage(id, el, then);
        const std::string name = EntryName(device, id, el);
        // An entry listed in notSentBack counts as different even when its bytes agree.
        const bool missing =
            std::find(notSentBack.begin(), notSentBack.end(), name) != notSentBack.end();
        if (!missing) {
            // Neither side can encode the entry, so there is nothing to compare. If only one side
            // can, it is a difference.
            if (!written && !sent[i]) continue;
            if (written == sent[i] && then == now[i]) continue;
        }
        if (id == msg::kDeviceName) {
            nameDiffers = true;
            // Kept because BeginName resets the store that now holds the backup's name.
            nameExpected = then;
            continue;
        }
        differences.push_back(name);
    }
    if (!nameDiffers) return Next::Done;
    // The name, outside the write-back, is written on its own and read back.
    device.SetPending(msg::kDeviceName, 0);
    if (device.WritePending(msg::kDeviceName, 0) != 0) {
        differences.push_back(std::to_string(msg::kDeviceName));
        return Next::Done;
    }
    return Next::CheckName;
}

// The store and the answered marks are cleared before the request; otherwise the imported name
// could pass for the device's answer.
void SettingsCompare::BeginName(kvd_device& device) {
    nameWaited = 0;
    device.ResetStore();
    device.ClearAnswered();
    device.FreezeStore(false);
    device.RequestParameter(static_cast<uint8_t>(msg::kDeviceName));
}

// True means finished, whether the name matched or not; the result is in differences.
bool SettingsCompare::NameAnswer(kvd_device& device) {
    ++nameWaited;
    if (!device.Answered(msg::kDeviceName, 0)) {
        if (AskAgainAt(nameWaited, nameTicks))
            device.RequestParameter(static_cast<uint8_t>(msg::kDeviceName));
        // With a limit of 10, the eleventh call without an answer gives up and reports the name.
        if (nameWaited <= nameLongTicks) return false;
        differences.push_back(std::to_string(msg::kDeviceName));
        return true;
    }
    device.FreezeStore(true);
    std::vector<uint8_t> now;
    device.WriteMessage(msg::kDeviceName, 0, now);
    if (now != nameExpected) differences.push_back(std::to_string(msg::kDeviceName));
    return true;
}
