/*
 * Writes a record as hex byte by byte, adding up the count, address and data on the way so that
 * the checksum can close the line.
 */
#include "SRecord.h"

namespace fwtool {

namespace {

void AppendHexByte(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
}

}  // namespace

void AppendRecord(std::string& out, char type, int addressBytes, uint32_t address,
                  const uint8_t* data, std::size_t dataBytes) {
    // Covers address, data and checksum but not itself. It is printed as one byte, so it must stay
    // within 255.
    const unsigned count = static_cast<unsigned>(addressBytes + dataBytes + 1);
    unsigned sum = count;
    out.push_back('S');
    out.push_back(type);
    AppendHexByte(out, count);
    for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        sum += byte;
        AppendHexByte(out, byte);
    }
    for (std::size_t i = 0; i < dataBytes; ++i) {
        sum += data[i];
        AppendHexByte(out, data[i]);
    }
    // An S7 record for 0x08010000 sums 05 + 08 + 01 = 0E and ends in F1.
    AppendHexByte(out, ~sum & 0xFF);
    out += "\r\n";
}

}  // namespace fwtool
