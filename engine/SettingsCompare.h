// The verify's comparison: the settings read back after the write-back
// against the backup, compared as the write messages the two give (exactly
// what the write-back sends, whatever else a slot holds); what the read did
// not bring back differs too. The device name, outside the write-back, is
// written again on its own when it differs and read back. One call per tick
// of the update, on the update's thread; the update decides what the
// differences lead to.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class kvd_device;
struct SettingsBackup;

class SettingsCompare {
public:
    enum class Next {
        Done,       // compared: Differences() holds what differs
        CheckName,  // the name differed and was written again: read it back
        Unusable,   // the backup cannot be put into the driver's store
    };

    // nameTicks: the first pause before the name is asked for again;
    // nameLongTicks: how long its answer is waited for in all.
    SettingsCompare(int nameTicks, int nameLongTicks)
        : nameTicks(nameTicks), nameLongTicks(nameLongTicks) {}

    // What the verify's read did not bring back ("id" or "id/element").
    void NotSentBack(std::vector<std::string> missing) { notSentBack = std::move(missing); }
    // Compares the store the verify read (frozen) with backup. The driver's
    // store holds the backup afterwards.
    Next Compare(kvd_device& device, const SettingsBackup& backup);
    // The name read back: step 1, then every tick until true (a name not
    // back in time differs).
    void BeginName(kvd_device& device);
    bool NameAnswer(kvd_device& device);
    // "id" or "id/element" of each setting that differs.
    const std::vector<std::string>& Differences() const { return differences; }

private:
    int nameTicks;
    int nameLongTicks;
    int nameWaited = 0;
    std::vector<uint8_t> nameExpected;  // its write message from the backup
    std::vector<std::string> notSentBack;
    std::vector<std::string> differences;
};

// What the verify compares: every entry the backup marked for write-back but
// what the model cannot hold, and the device name.
std::vector<std::pair<int, int>> VerifiedEntries(const SettingsBackup& backup);
