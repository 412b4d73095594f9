#include "drivers/PendingSet.h"

#include <cstring>

void PendingSet::Set(int id, int element) {
    if (!Valid(id, element)) return;
    // The unsigned 1 matters for element 31, whose bit is the sign bit of an int.
    const uint32_t bit = uint32_t(1) << element;
    if (words[id] & bit) return;
    words[id] |= bit;
    if (count < 255) ++count;
}

void PendingSet::Reset(int id, int element) {
    if (!Valid(id, element)) return;
    const uint32_t bit = uint32_t(1) << element;
    if (!(words[id] & bit)) return;
    words[id] &= ~bit;
    if (count > 0) --count;
}

bool PendingSet::Test(int id, int element) const {
    return Valid(id, element) && (words[id] & (uint32_t(1) << element)) != 0;
}

bool PendingSet::AnyOf(int id) const { return id >= 0 && id < kWords && words[id] != 0; }

void PendingSet::Clear() {
    std::memset(words, 0, sizeof words);
    count = 0;
}
