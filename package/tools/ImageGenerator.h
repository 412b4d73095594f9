// Stand-in firmware images: valid S-record texts of an exact byte size, filled
// with deterministic pseudo-random data, used when no real images are embedded.
#pragma once

#include <cstdint>
#include <string>

namespace fwtool {

enum class RecordKind {
    S3S7,  // 32-bit addresses (1x and 3x lines)
    S2S8,  // 24-bit addresses (4x and 5x lines)
};

struct ImageSpec {
    std::string name;  // goes into the S0 header record
    uint32_t size;     // exact length of the text in bytes
    RecordKind kind;
};

// Builds the text: one S0 header carrying the name, data records at
// contiguous ascending addresses, one terminating record. The record lengths
// are chosen so that the text is exactly wanted.size bytes long. Returns false
// with a reason in *error when the size cannot be reached.
bool GenerateImage(const ImageSpec& wanted, std::string& text, std::string* error);

}  // namespace fwtool
