// Checks one Motorola S-record line as the boot loader receives it: "S", the
// type digit, the byte count, address, data and checksum in hex, then one or
// two carriage returns (the line's own CR and the one standing for its LF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SRecord {
    char type = 0;  // '0'..'9'
    uint32_t address = 0;
    std::vector<uint8_t> data;
    std::string text;  // the line without its line end
};

// True when the line is well formed and its checksum matches; otherwise false
// with a short reason.
bool ParseSRecordLine(const uint8_t* line, size_t length, SRecord& record, std::string& why);

// Terminating records: S7, S8 and S9 end an image.
inline bool IsTerminator(char type) { return type == '7' || type == '8' || type == '9'; }
