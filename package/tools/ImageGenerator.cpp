/*
 * Builds an S-record text of an exact length by working backwards from it. GenerateImage takes the
 * header and end lines off the wanted size, PlanRecords cuts the rest into data lines, and Noise
 * fills them while one address runs on from record to record. The name, size and address checks
 * come before text is cleared, so a refused request leaves it as it was.
 */
#include "ImageGenerator.h"

#include <vector>

#include "SRecord.h"

namespace fwtool {

namespace {

// addressLimit is one past the highest address, hence 64 bits: 1 << 32 does not fit in 32.
struct Layout {
    char dataType;
    char endType;
    int addressBytes;
    uint32_t startAddress;
    uint64_t addressLimit;
};

Layout LayoutOf(RecordKind kind) {
    if (kind == RecordKind::S3S7) return {'3', '7', 4, 0x08010000u, 1ull << 32};
    return {'2', '8', 3, 0x010000u, 1ull << 24};
}

// xorshift64*: the same bytes on every host and compiler, seeded by the name
// so that no two images carry the same data.
class Noise {
public:
    explicit Noise(const std::string& seedText) {
        state_ = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : seedText) state_ = (state_ ^ c) * 1099511628211ull;
        // A zero state would stay zero through the shifts and XORs in Next, giving nothing but
        // zero bytes.
        if (state_ == 0) state_ = 1;
    }
    uint8_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint8_t>((state_ * 2685821657736338717ull) >> 56);
    }

private:
    uint64_t state_;
};

// Splits `remaining` characters into data-record lines: full-length records
// while enough is left for at least one more minimal record after them, then
// one record that takes the exact rest.
std::vector<std::size_t> PlanRecords(std::size_t remaining, int addressBytes) {
    const std::size_t fullLine = RecordLineLength(addressBytes, MaxRecordData(addressBytes));
    const std::size_t minLine = RecordLineLength(addressBytes, 1);
    std::vector<std::size_t> dataLengths;
    while (remaining > 0) {
        std::size_t line = fullLine;
        // With S3 records a full line has 216 characters and the shortest 18. From 220 left, a
        // full line would leave 4, too few for a record; taking 220 - 18 = 202 leaves exactly 18.
        if (remaining != fullLine && remaining < fullLine + minLine)
            line = remaining <= fullLine ? remaining : remaining - minLine;
        dataLengths.push_back((line - RecordLineLength(addressBytes, 0)) / 2);
        remaining -= line;
    }
    return dataLengths;
}

}  // namespace

bool GenerateImage(const ImageSpec& wanted, std::string& text, std::string* error) {
    const Layout layout = LayoutOf(wanted.kind);
    // A refusal is written to error without a null test, so the caller must pass a string.
    if (wanted.name.empty() || wanted.name.size() > MaxRecordData(2)) {
        *error = "image name must be 1 to " + std::to_string(MaxRecordData(2)) + " characters";
        return false;
    }
    const std::size_t header = RecordLineLength(2, wanted.name.size());
    const std::size_t trailer = RecordLineLength(layout.addressBytes, 0);
    const std::size_t minLine = RecordLineLength(layout.addressBytes, 1);
    // Record lines have even lengths, so an odd total is out of reach. A 5-character name with S3
    // records needs at least 22 + 16 + 18 = 56.
    if (wanted.size % 2 != 0 || wanted.size < header + trailer + minLine) {
        *error = "size " + std::to_string(wanted.size) +
                 " cannot be reached (it must be even and at least " +
                 std::to_string(header + trailer + minLine) + ")";
        return false;
    }
    const std::vector<std::size_t> plan =
        PlanRecords(wanted.size - header - trailer, layout.addressBytes);

    uint64_t dataBytes = 0;
    for (std::size_t n : plan) dataBytes += n;
    if (layout.startAddress + dataBytes > layout.addressLimit) {
        *error = "image data does not fit the address range of its records";
        return false;
    }

    text.clear();
    text.reserve(wanted.size);
    AppendRecord(text, '0', 2, 0, reinterpret_cast<const uint8_t*>(wanted.name.data()),
                 wanted.name.size());
    Noise noise(wanted.name);
    uint8_t data[256];
    uint32_t address = layout.startAddress;
    for (std::size_t n : plan) {
        for (std::size_t i = 0; i < n; ++i) data[i] = noise.Next();
        AppendRecord(text, layout.dataType, layout.addressBytes, address, data, n);
        address += static_cast<uint32_t>(n);
    }
    // The end record repeats the start address and has no data, so the null pointer is not read.
    AppendRecord(text, layout.endType, layout.addressBytes, layout.startAddress, nullptr, 0);
    return true;
}

}  // namespace fwtool
