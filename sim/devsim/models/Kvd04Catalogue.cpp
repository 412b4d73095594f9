// Settings of the 04 family: products 8 and 10 share one table, product 9
// differs in a few entries.
#include "sim/devsim/models/Catalogues.h"

namespace devsim {

Catalogue Kvd04Table() {
    Catalogue c = Kvd03Table();
    SetElements(c, 58, 1);
    SetElements(c, 156, 4);
    SetElements(c, 157, 7);
    // The "c" bytes of entries 2 to 6 of 157, each 0 to 11.
    Put(c, Scalar(159, {UpTo(11), UpTo(11), UpTo(11), UpTo(11), UpTo(11)}));
    // A, B, C, D, E, F, G (2 bits), H (0 or 1); the write ends with 0xFF 0xFF.
    Put(c,
        WithWrite(Scalar(164, {Byte(), Byte(), Be16(), Be32(), Be32(), Be32(), Bits(0x03), Flag()}),
                  {F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7), Const(0xFF, 2)}));
    // The program writes these back as 0 or 1.
    PutEach(c, {166, 167, 169}, Flag());
    PutEach(c, {168}, Byte());
    Put(c, Scalar(170, {Flag(), Be32(), Be32(), Be32()}));
    PutEach(c, {171}, ZText(60, 59));
    return c;
}

Catalogue Kvd04_92Table() {
    Catalogue c = Kvd04Table();
    SetElements(c, 58, 4);
    SetElements(c, 157, 6);
    // Only entries 2 to 5 of 157 exist: the fifth byte is always 0.
    Put(c, WithLayout(Scalar(159, {UpTo(11), UpTo(11), UpTo(11), UpTo(11)}),
                      {F(0), F(1), F(2), F(3), Const(0x00)}));
    Drop(c, {164, 168, 169, 171});
    return c;
}

}  // namespace devsim
