// Random settings: every value is one the device can hold and report, so a
// read by the program followed by its write-back gives the same bytes.
#include <random>

#include "sim/devsim/models/FieldCodec.h"
#include "sim/devsim/models/SettingsStore.h"

namespace devsim {

static void FillText(const Field& f, uint8_t filler, std::mt19937& rng, uint8_t* bytes) {
    size_t length = rng() % (f.limit + 1);
    for (size_t i = 0; i < f.size; ++i) {
        if (i < length)
            bytes[i] = static_cast<uint8_t>(1 + rng() % 0xFE);  // 0x01..0xFE
        else
            bytes[i] = i == length ? 0x00 : filler;
    }
}

static void FillField(const Field& f, std::mt19937& rng, uint8_t* bytes) {
    switch (f.fill) {
    case Fill::FFText: FillText(f, 0xFF, rng, bytes); return;
    case Fill::ZText: FillText(f, 0x00, rng, bytes); return;
    case Fill::UpTo: WriteInt(f, rng() % (f.limit + 1), bytes); return;
    case Fill::Bits: WriteInt(f, rng() & f.limit, bytes); return;
    case Fill::Any:
        for (size_t i = 0; i < f.size; ++i) bytes[i] = static_cast<uint8_t>(rng());
        return;
    }
}

void SettingsStore::Seed(uint32_t seed) {
    std::mt19937 rng(seed);
    Blank();
    for (auto& [id, elements] : values_) {
        const Param& p = catalogue_.at(id);
        if (!p.answered) continue;  // the program cannot carry what it never reads
        for (auto& value : elements)
            for (size_t i = 0; i < p.fields.size(); ++i)
                FillField(p.fields[i], rng, value.data() + p.FieldOffset(i));
    }
}

}  // namespace devsim
