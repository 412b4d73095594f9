// Settings of the 05 family: product 11 and its sister product 12.
#include "sim/devsim/models/Catalogues.h"

namespace devsim {

// The program of the 05 family keeps at most n - 1 characters of an n-byte
// text, so the device's texts fit that.
static void ShortenTexts(Catalogue& c) {
    PutEach(c, {3}, FFText(16, 15));
    PutEach(c, {32}, FFText(4, 3));
    PutEach(c, {8, 45, 46}, FFText(25, 24));
    PutEach(c, {49}, FFText(48, 47));
    PutEach(c, {50, 51}, FFText(32, 31));
}

static void AddFamilyIds(Catalogue& c, uint8_t count181, uint8_t count187) {
    Put(c, Scalar(127, {Byte()}));  // the level, reported as well
    Put(c, Array(172, 4, {ZText(24, 23)}));
    Put(c, WithLayout(Array(173, 4, {Byte(), ZText(60, 59)}), {Const(0x00), F(0), F(1)}));
    PutEach(c, {174, 177, 178, 180, 185}, Flag());
    PutEach(c, {179, 186, 188, 189, 191, 194, 195, 198}, Byte());
    PutEach(c, {197}, UpTo(2));
    // Answer and write carry the element count beside the element.
    Put(c, WithLayout(Array(181, count181, {Byte()}), {Const(count181), F(0)}));
    // Limit byte 7, then a value below it.
    Put(c, WithLayout(Scalar(182, {UpTo(6)}), {Const(7), F(0)}));
    PutEach(c, {184}, Be32());
    Put(c, WithLayout(Array(187, count187, {Flag()}), {Const(count187), F(0)}));
    PutEach(c, {192}, Be16());
    // Reported as its first 16 bytes, written back as a 24-byte text.
    Put(c, WithAnswer(Scalar(193, {FFText(24, 16)}), {Prefix(0, 16)}));
    PutEach(c, {196}, FFText(32, 32));
    PutEach(c, {199}, Raw(32));
    Put(c, Scalar(200, {Be32(), Be32(), Byte(), Byte()}));
    Put(c, Scalar(201, {Be32(), Be32(), Byte(), Byte()}));
    // Written by the program, never reported.
    Put(c, WriteOnly(183, {Raw(4)}));
}

Catalogue Kvd05_94Table() {
    Catalogue c = Kvd04Table();
    ShortenTexts(c);
    PutEach(c, {14}, Byte());
    // Two 25-byte text slots of at most 23 characters; the write adds 61 bytes 0.
    Put(c, WithWrite(Array(58, 4, {ZText(25, 23), ZText(25, 23)}), {F(0), F(1), Const(0x00, 61)}));
    // Only the low 4 bits of the first byte are kept by the program.
    Put(c, Array(156, 4, {UpTo(15), Byte(), Byte(), Be16(), Be32(), Raw(60)}));
    SetElements(c, 157, 6);
    Put(c, WithWrite(Scalar(159, {UpTo(11), UpTo(11), UpTo(11), UpTo(11)}),
                     {F(0), F(1), F(2), F(3), Const(0x00)}));
    Put(c,
        WithWrite(Scalar(164, {Byte(), Byte(), Be16(), Be32(), Be32(), Be32(), Bits(0x03), Flag()}),
                  {F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7), Const(0x00), Const(0xFF)}));
    Drop(c, {168, 169, 171});
    AddFamilyIds(c, 6, 6);
    return c;
}

Catalogue Kvd05_D2Table() {
    Catalogue c = Kvd05_94Table();
    SetElements(c, 157, 7);
    AddFamilyIds(c, 2, 7);
    PutEach(c, {168}, Byte());
    PutEach(c, {169}, Flag());
    PutEach(c, {171}, ZText(60, 59));
    return c;
}

}  // namespace devsim
