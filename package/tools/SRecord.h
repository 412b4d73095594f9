// Motorola S-record lines as the boot loaders read them: "S<type><count>
// <address><data><checksum>" in upper-case hex, ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwtool {

// The boot loaders take lines of at most 215 characters including the CR, so
// 216 with the LF.
constexpr std::size_t kMaxLineLength = 216;

// Characters of one record line, CR LF included, for an address of
// addressBytes bytes and dataBytes data bytes. Always even.
constexpr std::size_t RecordLineLength(int addressBytes, std::size_t dataBytes) {
    return 2 + 2 + 2 * static_cast<std::size_t>(addressBytes) + 2 * dataBytes + 2 + 2;
}

// Most data bytes one record can carry within kMaxLineLength.
constexpr std::size_t MaxRecordData(int addressBytes) {
    return (kMaxLineLength - RecordLineLength(addressBytes, 0)) / 2;
}

// Appends one record line. type is the digit after 'S' ('0' to '9');
// addressBytes is 2, 3 or 4; the checksum is the one's complement of the sum
// of the count, address and data bytes.
void AppendRecord(std::string& out, char type, int addressBytes, uint32_t address,
                  const uint8_t* data, std::size_t dataBytes);

}  // namespace fwtool
