// kvd01 (product 4) and kvd03 (product 7).
#include "drivers/Catalogues.h"

using namespace enc;

Catalogue MakeKvd01Catalogue() {
    Catalogue c;
    c.Scalar({5,  7,  9,  10, 11, 15, 16, 18,  19,  20,  21,  22,  23,  29,  31,  33,  35, 36,
              37, 40, 42, 43, 44, 54, 57, 120, 121, 122, 123, 124, 128, 129, 133, 141, 142},
             {Byte()});
    c.Scalar({143}, {Flag()});
    c.Scalar({6, 12, 13, 17, 30, 38, 39, 41, 48, 140}, {Le16()});
    c.Scalar({152}, {Be16()});
    c.Scalar({4, 52, 53, 55, 56, 136, 137}, {Le32()});
    c.Scalar({3}, {FfText(16)});  // the device name
    c.Scalar({32}, {FfText(4)});
    c.Scalar({8, 45, 46}, {FfText(25)});
    c.Scalar({49}, {FfText(48)});
    c.Scalar({50, 51}, {FfText(32)});
    c.Scalar({25, 26, 27}, {FfTextLastNul(60)});
    // The device answers only 16 bytes of these 25-byte texts; the rest of
    // the field keeps what it held.
    c.Scalar({134, 135}, {RawAsText(16, 25)});
    c.Scalar({138, 139}, {RawAsText(60, 60)});
    c.Scalar({151, 153, 154}, {ZText(60)});
    c.Scalar({14}, {Bits(0x7F)});
    c.Scalar({34, 145}, {Bits(0x03)});
    c.Scalar({146}, {Bits(0x07)});
    c.Scalar({131}, {Bits(0xCF)});

    c.Array(24, 10, {Raw(40)});
    c.Array(28, 5, {Le16(), Zeros(14)});
    c.Array(58, 4, {Raw(50)});
    c.Array(59, 16, {Raw(25), Bits(0x0F)});
    c.Array(144, 4, {Byte(), Raw(24), Raw(60)});

    // The level: set by the program, never read from the device.
    c.WriteOnly({127}, {Byte()});
    return c;
}

Catalogue MakeKvd03Catalogue() {
    Catalogue c = MakeKvd01Catalogue();
    c.Remove({5, 22, 23, 48, 139, 145});
    c.Array(28, 5, {Be16()});
    c.Scalar({158}, {Byte()});
    // Four values: the first at most 10, the others at most 11.
    c.Scalar({159}, {ByteAtMost(10), ByteAtMost(11), ByteAtMost(11), ByteAtMost(11)});
    c.Scalar({161}, {Le32()});
    c.Scalar({162}, {Bits(0x03)});
    // Stored, but never written back after an update.
    c.Scalar({163}, {Le16()});
    c.Scalar({165}, {Byte()});
    c.Pending({163, 165}, PendingRule::Clear);
    c.Array(156, 3, {Byte(), Byte(), Byte(), Be16(), Be32(), Raw(60)});
    // a, b, bits; the 04 and 05 families keep two more bytes per entry
    // (c from message 159, f from message 187).
    c.Array(157, 6, {Byte(), Byte(), Bits(0x03), Hold(1), Hold(1)});
    return c;
}

const Catalogue& Kvd01Catalogue() {
    static const Catalogue c = MakeKvd01Catalogue().Finish();
    return c;
}

const Catalogue& Kvd03Catalogue() {
    static const Catalogue c = MakeKvd03Catalogue().Finish();
    return c;
}
