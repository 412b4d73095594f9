// The value encodings of device messages. A parameter's value is a short list
// of fields; each field says how its bytes are taken from the device's answer
// (rx), how many bytes the driver keeps for it (slot), and how it is put into
// the write message (tx). Integers are kept little-endian in their slot.
#pragma once

#include <cstdint>
#include <vector>

enum class Rx : uint8_t {
    None,       // not carried by the answer (write-only or held data)
    Copy,       // rxWidth bytes as they are: byte, LE16, LE32, raw n
    Reverse,    // rxWidth bytes, most significant first: BE16, BE32
    Flag,       // one byte, kept as 1 when non-zero, else 0
    Bits,       // one byte, only the bits of arg kept
    ByteMax,    // one byte; a value above arg makes the whole answer invalid
    ZeroAbove,  // one byte; a value above arg is kept as 0
    FfText,     // text ending at 0xFF (kept as NUL), at most rxWidth bytes
    FfText05,   // text ending at 0x00 or 0xFF; the last byte of the field is always NUL
    ZText,      // text up to the first NUL, the rest of the field NUL
    CopyNul,    // rxWidth bytes as they are, then slot byte arg set to NUL
    Skip,       // rxWidth bytes passed over
};

enum class Tx : uint8_t {
    None,     // not sent
    Copy,     // the first txWidth kept bytes as they are
    Reverse,  // the kept integer most significant first
    FlagOf,   // 1 when the kept byte is non-zero, else 0
    Bits,     // the kept bits of arg in their positions, every other bit 0
    FfText,   // the text up to its NUL, one 0x00, then 0xFF up to txWidth bytes
    LastNul,  // the txWidth kept bytes with the last one sent as 0
    Const,    // txWidth bytes of value arg
};

struct Field {
    Rx rx;
    Tx tx;
    uint8_t rxWidth;
    uint8_t slotWidth;
    uint8_t txWidth;
    uint8_t arg;

    bool IsText() const { return rx == Rx::FfText || rx == Rx::FfText05 || rx == Rx::ZText; }
};

using Layout = std::vector<Field>;

// The encodings by name.
namespace enc {
constexpr Field Byte() { return {Rx::Copy, Tx::Copy, 1, 1, 1, 0}; }
constexpr Field Le16() { return {Rx::Copy, Tx::Copy, 2, 2, 2, 0}; }
constexpr Field Le32() { return {Rx::Copy, Tx::Copy, 4, 4, 4, 0}; }
constexpr Field Be16() { return {Rx::Reverse, Tx::Reverse, 2, 2, 2, 0}; }
constexpr Field Be32() { return {Rx::Reverse, Tx::Reverse, 4, 4, 4, 0}; }
constexpr Field Flag() { return {Rx::Flag, Tx::Copy, 1, 1, 1, 0}; }
constexpr Field Bits(uint8_t mask) { return {Rx::Bits, Tx::Bits, 1, 1, 1, mask}; }
constexpr Field FfText(uint8_t n) { return {Rx::FfText, Tx::FfText, n, n, n, 0}; }
constexpr Field ZText(uint8_t n) { return {Rx::ZText, Tx::Copy, n, n, n, 0}; }
constexpr Field Raw(uint8_t n) { return {Rx::Copy, Tx::Copy, n, n, n, 0}; }

// Variants some ids use.
// A byte that is written back as a flag (kept as received).
constexpr Field ByteSentAsFlag() { return {Rx::Copy, Tx::FlagOf, 1, 1, 1, 0}; }
constexpr Field ByteAtMost(uint8_t max) { return {Rx::ByteMax, Tx::Copy, 1, 1, 1, max}; }
constexpr Field ByteZeroAbove(uint8_t max) { return {Rx::ZeroAbove, Tx::Copy, 1, 1, 1, max}; }
// FF-text whose write sends the whole field with its last byte 0.
constexpr Field FfTextLastNul(uint8_t n) { return {Rx::FfText, Tx::LastNul, n, n, n, 0}; }
// FF-text of the 05 family: 0x00 ends it too and at most n - 1 characters stay.
constexpr Field FfText05(uint8_t n) { return {Rx::FfText05, Tx::FfText, n, n, n, 0}; }
constexpr Field FfText05LastNul(uint8_t n) { return {Rx::FfText05, Tx::LastNul, n, n, n, 0}; }
constexpr Field FfText05Raw(uint8_t n) { return {Rx::FfText05, Tx::Copy, n, n, n, 0}; }
// rx raw bytes kept in a larger text field, written back as FF-text of the field.
constexpr Field RawAsText(uint8_t rx, uint8_t field) {
    return {Rx::Copy, Tx::FfText, rx, field, field, 0};
}
// rx raw bytes kept in a slot with a NUL at position nulAt; tx sends tx bytes.
constexpr Field RawNul(uint8_t rx, uint8_t slot, uint8_t nulAt, uint8_t tx) {
    return {Rx::CopyNul, Tx::Copy, rx, slot, tx, nulAt};
}
// Bytes of the answer that carry nothing.
constexpr Field Skip(uint8_t n) { return {Rx::Skip, Tx::None, n, 0, 0, 0}; }
// Skipped in the answer, sent as zeros.
constexpr Field Pad(uint8_t n) { return {Rx::Skip, Tx::Const, n, 0, n, 0}; }
// Sent only: n bytes of one value.
constexpr Field Const(uint8_t n, uint8_t value) { return {Rx::None, Tx::Const, 0, 0, n, value}; }
constexpr Field Zeros(uint8_t n) { return Const(n, 0x00); }
// Kept only: bytes that other messages fill.
constexpr Field Hold(uint8_t n) { return {Rx::None, Tx::None, 0, n, 0, 0}; }
}  // namespace enc

namespace field {
// Bytes of the answer the layout needs. A text that ends the layout may be
// cut short by the end of the message (it ends there), so it needs one byte.
int MinimumLength(const Layout& layout);
int SlotSize(const Layout& layout);
// Stores the answer bytes p[0..available) into slot. False (slot untouched)
// when the bytes are too few or a value is out of its range.
bool Receive(const Layout& layout, const uint8_t* p, int available, uint8_t* slot);
// Appends the write form of slot to out.
void Send(const Layout& layout, const uint8_t* slot, std::vector<uint8_t>& out);

// Integer value of a kept field (little-endian, up to 4 bytes).
uint32_t Value(const uint8_t* slot, int width);
}  // namespace field
