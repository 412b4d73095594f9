// The program's side of one setting, written for these tests from the
// parameter catalogues of the program (not taken from its drivers): what the
// program keeps of a device's answer and the write message with which it sends
// the value back after an update. The round-trip test feeds the emulated
// device's answers through it and the write messages back into the device.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace emutest {

struct WriteBack {
    bool written = false;       // the program writes this answer back
    std::vector<uint8_t> message;
    std::string error;          // the answer does not fit the program's layout
};

WriteBack ProgramWriteBack(uint16_t product, const std::vector<uint8_t>& answer);

// Ids the program keeps from a read but does not write back after an update.
std::set<uint8_t> KeptNotWritten(uint16_t product);

}  // namespace emutest
