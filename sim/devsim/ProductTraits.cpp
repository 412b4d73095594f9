#include "sim/devsim/ProductTraits.h"

namespace {
// The 01 and 03 lines share the generic boot-loader serial; the 04 and 05
// families enumerate as "12345678".
constexpr ProductTraits kTraits[] = {
    {4, "1.0.0.0.0.0.A", "_KVD01", "QF1A.01.047.0000"},
    {7, "1.0.0.0.0.0.A", "_KVD03", "QF3A.01.051.0000"},
    {8, "12345678", "_KVD04", "QF4W.01.075.0000"},
    {9, "12345678", "_KVD04", "QF4P.01.075.0000"},
    {10, "12345678", "_KVD04", "QF4B.01.075.0000"},
    {11, "12345678", "_K5_BOOT_V", "QF5P.01.071.0000"},
    {12, "12345678", "_K5_BOOT_V", "QF5P.01.071.0000"},
};
}  // namespace

const ProductTraits* FindProductTraits(uint16_t productId) {
    for (const ProductTraits& t : kTraits)
        if (t.productId == productId) return &t;
    return nullptr;
}
