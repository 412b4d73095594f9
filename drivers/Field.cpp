#include "drivers/Field.h"

#include <cstring>

namespace field {
namespace {

bool IsLast(const Layout& layout, size_t i) {
    // Fields that take nothing from the answer do not count, so a text followed only by constants
    // is still last.
    for (size_t k = i + 1; k < layout.size(); ++k)
        if (layout[k].rx != Rx::None) return false;
    return true;
}

// Copies a text of at most width bytes; 'ends' tells which bytes end it. The
// end of the message ends it too. Returns the number of characters kept.
int CopyText(const uint8_t* p, int available, int width, uint8_t* slot, bool zeroEnds) {
    const int n = available < width ? available : width;
    for (int i = 0; i < n; ++i) {
        // With width 4, the bytes 41 42 FF 43 leave 41 42 00 in the slot and return 2; the fourth
        // slot byte keeps its old value. A text that fills the width gets no NUL.
        if (p[i] == 0xFF || (zeroEnds && p[i] == 0x00)) {
            slot[i] = 0;
            return i;
        }
        slot[i] = p[i];
    }
    if (n < width) slot[n] = 0;  // cut short by the end of the message
    return n;
}

void ReceiveOne(const Field& f, const uint8_t* p, int available, uint8_t* slot) {
    switch (f.rx) {
    case Rx::None:
    case Rx::Skip: break;
    case Rx::Copy:
    case Rx::ByteMax: std::memcpy(slot, p, f.rxWidth); break;
    case Rx::Reverse:
        for (int i = 0; i < f.rxWidth; ++i) slot[i] = p[f.rxWidth - 1 - i];
        break;
    case Rx::Flag: slot[0] = p[0] != 0; break;
    case Rx::Bits: slot[0] = p[0] & f.arg; break;
    case Rx::ZeroAbove: slot[0] = p[0] > f.arg ? 0 : p[0]; break;
    case Rx::FfText: CopyText(p, available, f.rxWidth, slot, false); break;
    case Rx::FfText05:
        // A full field without an end keeps one character less, so the text
        // always ends within its field.
        if (CopyText(p, available, f.rxWidth, slot, true) == f.rxWidth) slot[f.rxWidth - 1] = 0;
        break;
    case Rx::ZText: {
        int i = 0;
        for (; i < available && i < f.rxWidth && p[i] != 0; ++i) slot[i] = p[i];
        std::memset(slot + i, 0, f.slotWidth - i);
        break;
    }
    case Rx::CopyNul:
        std::memcpy(slot, p, f.rxWidth);
        slot[f.arg] = 0;
        break;
    }
}

}  // namespace

int MinimumLength(const Layout& layout) {
    int n = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
        const Field& f = layout[i];
        if (f.rx == Rx::None) continue;
        // A one-byte pad, a byte and a closing 60-byte text need 1 + 1 + 1 = 3 bytes, not 62.
        n += f.IsText() && IsLast(layout, i) ? 1 : f.rxWidth;
    }
    return n;
}

int SlotSize(const Layout& layout) {
    int n = 0;
    for (const Field& f : layout) n += f.slotWidth;
    return n;
}

bool Receive(const Layout& layout, const uint8_t* p, int available, uint8_t* slot) {
    if (available < MinimumLength(layout)) return false;
    // Check every range first: an invalid answer changes nothing.
    int at = 0;
    for (const Field& f : layout) {
        // With limits 10, 11, 11, 11 the answer 5 12 0 0 is refused at its second byte, before the
        // 5 is stored.
        if (f.rx == Rx::ByteMax && p[at] > f.arg) return false;
        if (f.rx != Rx::None) at += f.rxWidth;
    }
    at = 0;
    for (const Field& f : layout) {
        if (f.rx != Rx::None) {
            ReceiveOne(f, p + at, available - at, slot);
            at += f.rxWidth;
        }
        // The slot moves on even for fields the answer lacks, so held bytes keep their place and
        // value.
        slot += f.slotWidth;
    }
    return true;
}

void Send(const Layout& layout, const uint8_t* slot, std::vector<uint8_t>& out) {
    for (const Field& f : layout) {
        switch (f.tx) {
        case Tx::None: break;
        case Tx::Copy: out.insert(out.end(), slot, slot + f.txWidth); break;
        case Tx::Reverse:
            for (int i = f.txWidth - 1; i >= 0; --i) out.push_back(slot[i]);
            break;
        case Tx::FlagOf: out.push_back(slot[0] != 0); break;
        case Tx::Bits: out.push_back(slot[0] & f.arg); break;
        case Tx::FfText: {
            const void* nul = std::memchr(slot, 0, f.txWidth);
            const int length = nul ? int(static_cast<const uint8_t*>(nul) - slot) : f.txWidth;
            out.insert(out.end(), slot, slot + length);
            if (length < f.txWidth) {
                out.push_back(0x00);
                out.insert(out.end(), f.txWidth - length - 1, 0xFF);
            }
            break;
        }
        case Tx::LastNul:
            out.insert(out.end(), slot, slot + f.txWidth - 1);
            out.push_back(0x00);
            break;
        case Tx::Const: out.insert(out.end(), f.txWidth, f.arg); break;
        }
        slot += f.slotWidth;
    }
}

uint32_t Value(const uint8_t* slot, int width) {
    uint32_t v = 0;
    // Starts at the highest byte: 34 12 with width 2 gives 0x1234.
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | slot[i];
    return v;
}

}  // namespace field
