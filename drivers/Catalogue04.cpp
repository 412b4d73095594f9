// kvd04 (product 8), kvd04_93 (product 10, the same catalogue) and kvd04_92
// (product 9).
#include "drivers/Catalogues.h"

using namespace enc;

namespace {
ParamEntry Table159(int values) {
    ParamEntry p;
    p.id = 159;
    p.special = Special::Table159;
    p.values159 = uint8_t(values);
    return p;
}
}  // namespace

Catalogue MakeKvd04Catalogue() {
    Catalogue c = MakeKvd03Catalogue();
    c.Elements(58, 1);
    c.Array(144, 4, {Byte(), RawNul(24, 25, 24, 24), Raw(60)});
    c.Elements(156, 4);
    c.Elements(157, 7);
    c.Add(Table159(5));
    c.Pending({163, 165}, PendingRule::Set);
    c.Scalar({164}, {Byte(), Byte(), Be16(), Be32(), Be32(), Be32(), Bits(0x03), Bits(0x01),
                     Const(2, 0xFF)});
    c.Scalar({166, 167}, {ByteSentAsFlag()});
    c.Scalar({168}, {Byte()});
    c.Scalar({169}, {Flag()});
    c.Scalar({170}, {Flag(), Be32(), Be32(), Be32()});
    c.Scalar({171}, {FfTextLastNul(60)});
    return c;
}

const Catalogue& Kvd04Catalogue() {
    static const Catalogue c = MakeKvd04Catalogue().Finish();
    return c;
}

const Catalogue& Kvd04_92Catalogue() {
    // The device answers 159 with five values, as kvd04 does; 157 has no entry
    // 6 for the fifth, so it is checked but not kept, and written as 0x00.
    static const Catalogue c =
        MakeKvd04Catalogue().Elements(58, 4).Elements(157, 6).Remove({164, 168, 169, 171}).Finish();
    return c;
}
