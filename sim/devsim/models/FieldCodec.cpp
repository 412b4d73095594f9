#include "sim/devsim/models/FieldCodec.h"

namespace devsim {

static bool BigEndian(const Field& f) { return f.enc == Enc::BE16 || f.enc == Enc::BE32; }

uint32_t ReadInt(const Field& f, const uint8_t* bytes) {
    uint32_t value = 0;
    for (unsigned i = 0; i < f.size; ++i) {
        unsigned at = BigEndian(f) ? i : f.size - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

void WriteInt(const Field& f, uint32_t value, uint8_t* bytes) {
    for (unsigned i = 0; i < f.size; ++i) {
        unsigned at = BigEndian(f) ? f.size - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t MaxInt(const Field& f) { return f.size >= 4 ? 0xFFFFFFFFu : (1u << (8 * f.size)) - 1; }

}  // namespace devsim
