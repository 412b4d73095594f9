// kvd05_94 (product 11) and kvd05_D2 (product 12).
#include "drivers/Catalogues.h"

using namespace enc;

Catalogue MakeKvd05_94Catalogue() {
    Catalogue c = MakeKvd04Catalogue();
    // Texts end at 0x00 as well as 0xFF and always end within their field.
    c.Scalar({3}, {FfText05(16)});
    c.Scalar({32}, {FfText05(4)});
    c.Scalar({8, 45, 46}, {FfText05(25)});
    c.Scalar({49}, {FfText05(48)});
    c.Scalar({50, 51}, {FfText05(32)});
    c.Scalar({25, 26, 27}, {FfText05LastNul(60)});
    c.Scalar({14}, {Byte()});
    // Two 24-byte halves (one byte apart), each kept in 25 bytes with its
    // 24th byte NUL.
    c.Array(58, 4, {RawNul(24, 25, 23, 25), Skip(1), RawNul(24, 25, 23, 25), Zeros(61)});
    c.Array(156, 4, {Bits(0x0F), Byte(), Byte(), Be16(), Be32(), Raw(60)});
    c.Elements(157, 6);
    c.Entry(157).alsoMark = 159;
    ParamEntry& t = c.Entry(159);
    t.values159 = 4;
    t.mark159Always = true;
    c.Scalar({164}, {Byte(), Byte(), Be16(), Be32(), Be32(), Be32(), Bits(0x03), Bits(0x01),
                     Const(1, 0x00), Const(1, 0xFF)});
    c.StopReceiving({168, 169, 171});

    // The level is reported by the device as well; it is never written back
    // by the pending set.
    c.Scalar({127}, {Byte()});
    c.Pending({127}, PendingRule::None);

    c.Array(172, 4, {FfText05Raw(24)});
    c.Array(173, 4, {Pad(1), Byte(), FfText05Raw(60)});
    c.Scalar({174, 177, 178, 180, 185}, {Flag()});
    c.Scalar({179, 186, 188, 189, 191, 194, 195, 198}, {Byte()});
    c.Scalar({197}, {ByteZeroAbove(2)});
    ParamEntry a181;
    a181.id = 181;
    a181.elements = 6;
    a181.special = Special::Array181;
    a181.layout = {Byte()};
    c.Add(a181);
    ParamEntry l182;
    l182.id = 182;
    l182.special = Special::Limit182;
    l182.layout = {Const(1, 7), Byte()};
    c.Add(l182);
    // Written from four bytes that no answer fills.
    c.WriteOnly({183}, {Raw(4)});
    c.Scalar({184}, {Be32()});
    ParamEntry f187;
    f187.id = 187;
    f187.elements = 6;
    f187.special = Special::Flag187;
    f187.count187 = 6;
    // The model writes count 6; its answers are taken with count 6 or 7 (the
    // count of the family's seven-entry tables) so that no flag is lost.
    f187.count187Accepted = (1 << 6) | (1 << 7);
    c.Add(f187);
    c.Scalar({192}, {Be16()});
    c.Scalar({193}, {RawAsText(16, 24)});
    c.Scalar({196}, {RawAsText(32, 32)});
    c.Scalar({199}, {Raw(32)});
    c.Scalar({200, 201}, {Be32(), Be32(), Byte(), Byte()});
    return c;
}

const Catalogue& Kvd05_94Catalogue() {
    static const Catalogue c = MakeKvd05_94Catalogue().Finish();
    return c;
}

const Catalogue& Kvd05_D2Catalogue() {
    static const Catalogue c = [] {
        Catalogue d = MakeKvd05_94Catalogue();
        d.Elements(157, 7);
        d.Elements(181, 2);
        d.Elements(187, 7);
        d.Entry(187).count187 = 7;
        d.Entry(187).count187Accepted = 1 << 7;
        d.Scalar({168}, {Byte()});
        d.Scalar({169}, {Flag()});
        d.Scalar({171}, {FfText05LastNul(60)});
        return d.Finish();
    }();
    return c;
}
