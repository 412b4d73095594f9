// Settings of the product-4 device (the base of every other table) and of the
// product-7 device.
#include "sim/devsim/models/Catalogues.h"

namespace devsim {

Catalogue Kvd01Table() {
    Catalogue c;
    PutEach(c, {5,  7,  9,  10, 11, 15, 16, 18,  19,  20,  21,  22,  23,  29,  31,  33,  35, 36,
                37, 40, 42, 43, 44, 54, 57, 120, 121, 122, 123, 124, 128, 129, 133, 141, 142},
            Byte());
    PutEach(c, {143}, Flag());
    PutEach(c, {6, 12, 13, 17, 30, 38, 39, 41, 48, 140}, Le16());
    PutEach(c, {152}, Be16());
    PutEach(c, {4, 52, 53, 55, 56, 136, 137}, Le32());

    PutEach(c, {3}, FFText(16, 16));
    PutEach(c, {32}, FFText(4, 4));
    PutEach(c, {8, 45, 46}, FFText(25, 25));
    PutEach(c, {49}, FFText(48, 48));
    PutEach(c, {50, 51}, FFText(32, 32));
    // The program sends back all 60 bytes of its copy with the last one
    // forced to 0: a text of at most 59 characters with NUL filling survives.
    PutEach(c, {25, 26, 27}, ZText(60, 59));
    // The program keeps only the first 16 bytes of the 25 the device sends.
    PutEach(c, {134, 135}, FFText(25, 16));
    PutEach(c, {138, 139}, FFText(60, 60));
    PutEach(c, {151, 153, 154}, ZText(60, 60));

    PutEach(c, {14}, Bits(0x7F));
    PutEach(c, {34, 145}, Bits(0x03));
    PutEach(c, {146}, Bits(0x07));
    PutEach(c, {131}, Bits(0xCF));

    Put(c, Array(24, 10, {Raw(40)}));
    // The element write carries 14 bytes 0 behind the value.
    Put(c, WithWrite(Array(28, 5, {Le16()}), {F(0), Const(0x00, 14)}));
    Put(c, Array(58, 4, {Raw(50)}));
    Put(c, Array(59, 16, {Raw(25), Bits(0x0F)}));
    Put(c, Array(144, 4, {Byte(), Raw(24), Raw(60)}));

    // The level: set by {1, 127, v} or {41, v}, never reported.
    Put(c, WriteOnly(127, {Byte()}));
    return c;
}

Catalogue Kvd03Table() {
    Catalogue c = Kvd01Table();
    Drop(c, {5, 22, 23, 48, 139, 145});
    Put(c, Array(28, 5, {Be16()}));
    PutEach(c, {158, 165}, Byte());
    PutEach(c, {161}, Le32());
    PutEach(c, {162}, Bits(0x03));
    PutEach(c, {163}, Le16());
    Put(c, Scalar(159, {UpTo(10), UpTo(11), UpTo(11), UpTo(11)}));
    Put(c, Array(156, 3, {Byte(), Byte(), Byte(), Be16(), Be32(), Raw(60)}));
    Put(c, Array(157, 6, {Byte(), Byte(), Bits(0x03)}));
    return c;
}

}  // namespace devsim
