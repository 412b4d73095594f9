/*
 * Decodes one S-record line in stages, each relying on the one before: line end, type, hex digits,
 * byte count, checksum. The record is written only after the last check, so a refused line leaves
 * it untouched and sets only the reason.
 */
#include "sim/devsim/SRecordLine.h"

namespace {

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address width in bytes per record type; 0 for a type that does not exist.
size_t AddressBytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9': return 2;
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return 0;
    }
}

}  // namespace

bool ParseSRecordLine(const uint8_t* line, size_t length, SRecord& record, std::string& why) {
    size_t end = length;
    size_t crs = 0;
    // Takes off two carriage returns at most; a third stays in the text and fails the digit
    // checks.
    while (end > 0 && line[end - 1] == '\r' && crs < 2) {
        --end;
        ++crs;
    }
    if (crs == 0) {
        why = "no line end";
        return false;
    }
    // Four characters guarantee at least one decoded byte, so bytes[0] below exists.
    if (end < 4 || line[0] != 'S') {
        why = "not an S-record";
        return false;
    }
    char type = static_cast<char>(line[1]);
    size_t addressBytes = AddressBytes(type);
    if (addressBytes == 0) {
        why = "unknown record type";
        return false;
    }
    if ((end - 2) % 2 != 0) {
        why = "odd number of hex digits";
        return false;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < end; i += 2) {
        int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) {
            why = "not a hex digit";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // bytes: count, address, data, checksum; count covers all but itself.
    if (bytes[0] + 1u != bytes.size() || bytes[0] < addressBytes + 1) {
        why = "byte count does not match";
        return false;
    }
    unsigned sum = 0;
    // Leaves out the last byte, the checksum itself. For S9030000FC the sum is 3, and its
    // complement cut to eight bits is 0xFC, which matches.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (static_cast<uint8_t>(~sum) != bytes.back()) {
        why = "checksum";
        return false;
    }
    record.type = type;
    record.address = 0;
    // High byte first: 0x12, 0x34 gives 0x1234.
    for (size_t i = 0; i < addressBytes; ++i) record.address = record.address << 8 | bytes[1 + i];
    // Empty when the count covers just address and checksum.
    record.data.assign(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
    record.text.assign(reinterpret_cast<const char*>(line), end);
    return true;
}
