// Which parameters (and which elements of array parameters) still have to be
// written back to the device after a firmware update. One 32-bit word per
// parameter id 0 to 254; bit n is element n, bit 0 also stands for a scalar.
#pragma once

#include <cstdint>

class PendingSet {
public:
    static constexpr int kWords = 255;
    static constexpr int kElements = 32;

    PendingSet() { Clear(); }

    // Marks (id, element); an entry that is already marked is not counted twice.
    // Ids above 254 and elements above 31 are never marked.
    void Set(int id, int element);
    // Unmarks (id, element); the count never drops below 0.
    void Reset(int id, int element);
    bool Test(int id, int element) const;
    bool AnyOf(int id) const;
    void Clear();

    uint8_t Count() const { return count; }

private:
    static bool Valid(int id, int element) {
        return id >= 0 && id < kWords && element >= 0 && element < kElements;
    }

    uint32_t words[kWords];
    // The device family never has more than 255 entries pending; the count
    // saturates instead of wrapping so that progress can never jump backwards.
    uint8_t count;
};
