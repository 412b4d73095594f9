#include "drivers/ParameterStore.h"

#include <algorithm>

#include "drivers/Messages.h"

namespace {
// Values a 04/05-family message 159 may carry per entry.
constexpr uint8_t kTable159Max = 11;
constexpr int kTable159Entries = 5;  // c of entries 2 to 6 are written back
}  // namespace

// The catalogue is kept by reference and must outlive the store. The zero fill matters: a 0 in the
// header byte of array 181 means that its count is not fixed yet.
ParameterStore::ParameterStore(const Catalogue& catalogue)
    : cat(catalogue), bytes(size_t(catalogue.StoreSize()), 0) {}

void ParameterStore::Clear() {
    // The element count of array 181, once fixed, lasts as long as the driver.
    std::vector<std::pair<size_t, uint8_t>> kept;
    // The header bytes must be saved before the fill below wipes them. Receive181 therefore goes
    // on refusing answers with another count after a Clear.
    for (int id = 0; id < 256; ++id)
        if (const ParamEntry* p = cat.Find(id))
            if (p->header) kept.emplace_back(size_t(p->offset), bytes[size_t(p->offset)]);
    std::fill(bytes.begin(), bytes.end(), 0);
    for (const auto& k : kept) bytes[k.first] = k.second;
    notCarried.clear();
    heldScalars.reset();
    elementsSeen181 = 0;
}

// Casting const away is allowed because this object is not const; both overloads thus share one
// bounds check.
uint8_t* ParameterStore::Slot(int id, int element) {
    return const_cast<uint8_t*>(static_cast<const ParameterStore*>(this)->Slot(id, element));
}

const uint8_t* ParameterStore::Slot(int id, int element) const {
    const ParamEntry* p = cat.Find(id);
    // An element count of 0 in the catalogue means a scalar, which is treated as one element with
    // index 0.
    const int count = p ? (p->elements ? p->elements : 1) : 0;
    if (!p || element < 0 || element >= count || p->elementSize == 0) return nullptr;
    // With offset 40, a header of 1 and elements of 2 bytes, element 3 starts at 40 + 1 + 3 * 2 =
    // 47.
    return bytes.data() + p->offset + p->header + element * p->elementSize;
}

uint32_t ParameterStore::Value(int id, int element, int index) const {
    const uint8_t* slot = Slot(id, element);
    const ParamEntry* p = cat.Find(id);
    // Slot returns null for an unknown id, so testing slot first keeps p from being used when it
    // is null.
    if (!slot || index < 0 || size_t(index) >= p->layout.size()) return 0;
    for (int i = 0; i < index; ++i) slot += p->layout[i].slotWidth;
    const int width = p->layout[index].slotWidth;
    // The result has 32 bits, so at most 4 bytes of a wider field are asked for.
    return field::Value(slot, width < 4 ? width : 4);
}

// A result of 0 stands for a scalar as well as for an unknown id.
int ParameterStore::ElementCount(int id) const {
    const ParamEntry* p = cat.Find(id);
    return p ? p->elements : 0;
}

bool ParameterStore::IsWrittenScalar(int id) const {
    const ParamEntry* p = cat.Find(id);
    return p && p->write && p->elements == 0;
}

bool ParameterStore::IsWrittenArray(int id) const {
    const ParamEntry* p = cat.Find(id);
    return p && p->write && p->elements > 0;
}

// Gives null when the model has no 157, or has fewer entries or shorter ones, so callers must test
// the result.
uint8_t* ParameterStore::EntryByte(int entry, int index) {
    uint8_t* slot = Slot(157, entry);
    const ParamEntry* p = cat.Find(157);
    return slot && index < p->elementSize ? slot + index : nullptr;
}

const uint8_t* ParameterStore::EntryByte(int entry, int index) const {
    return const_cast<ParameterStore*>(this)->EntryByte(entry, index);
}

// alsoMark comes on top of the entry's own rule and marks element 0 of another id; 0 means there
// is none.
void ParameterStore::Mark(const ParamEntry& p, int element, PendingSet& pending) {
    if (p.pending == PendingRule::Set) pending.Set(p.id, element);
    if (p.pending == PendingRule::Clear) pending.Reset(p.id, element);
    if (p.alsoMark) pending.Set(p.alsoMark, 0);
}

ReceivedAnswer ParameterStore::Receive(const uint8_t* message, int length, PendingSet& pending) {
    ReceivedAnswer r;
    if (!message || length < 1) return r;
    const ParamEntry* p = cat.Find(message[0]);
    if (!p || !p->receive) return r;
    switch (p->special) {
    case Special::None: r.kind = ReceivePlain(*p, message, length, pending); break;
    case Special::Table159: r.kind = ReceiveTable159(*p, message, length, pending); break;
    case Special::Array181: r.kind = Receive181(*p, message, length, pending); break;
    case Special::Limit182: r.kind = Receive182(*p, message, length, pending); break;
    case Special::Flag187: r.kind = Receive187(*p, message, length, pending); break;
    }
    if (p->elements != 0) {
        // An array answer names its element in byte 1; one the array does not
        // take settles nothing, whatever it carried.
        r.element = length >= 2 ? message[1] : 0;
        // Settles() is then false, so the element still counts as unanswered.
        if (r.kind == AnswerKind::NotCarried) r.kind = AnswerKind::Malformed;
        return r;
    }
    // A scalar's value the store could not hold is kept as sent, for the
    // backup, unless a valid answer of it came first.
    if (r.kind == AnswerKind::Held) {
        // From here until Clear, an invalid answer for this id ends as Ignored below. The raw copy
        // of an earlier one is no longer needed.
        heldScalars.set(p->id);
        notCarried.erase(p->id);
    } else if (r.kind == AnswerKind::NotCarried) {
        if (heldScalars.test(p->id))
            r.kind = AnswerKind::Ignored;
        else
            notCarried[p->id].assign(message, message + length);
    }
    return r;
}

int ParameterStore::ExpectedElements(int id) const {
    const ParamEntry* p = cat.Find(id);
    if (!p || !p->receive) return 0;
    if (p->elements == 0) return 1;
    if (p->special == Special::Array181) {
        const int fixed = bytes[size_t(p->offset)];
        // With a fixed count of 3 and a refused answer that named element 4, elementsSeen181 is 5
        // and so is the result. Before any answer it is 1.
        return std::max({fixed, elementsSeen181, 1});
    }
    return p->elements;
}

AnswerKind ParameterStore::ReceivePlain(const ParamEntry& p, const uint8_t* m, int length,
                                        PendingSet& pending) {
    // The value follows the id for a scalar, at byte 1, and the id and element for an array, at
    // byte 2.
    int element = 0, at = 1;
    if (p.elements) {
        if (length < 2 || m[1] >= p.elements) return AnswerKind::Malformed;
        element = m[1];
        at = 2;
    }
    // Must come before field::Receive, so that a message cut short counts as malformed and not as
    // a value out of range.
    if (length - at < field::MinimumLength(p.layout)) return AnswerKind::Malformed;
    // Long enough: a value out of its range is what the store cannot hold.
    if (!field::Receive(p.layout, m + at, length - at, Slot(p.id, element)))
        return AnswerKind::NotCarried;
    Mark(p, element, pending);
    return AnswerKind::Held;
}

// Where value i of message 159 is kept: byte c of entry 2 + i of 157; null
// when the model's 157 has no such entry (the value is not kept).
uint8_t* ParameterStore::Table159Value(int i) { return EntryByte(2 + i, kEntryC); }

const uint8_t* ParameterStore::Table159Value(int i) const {
    return const_cast<ParameterStore*>(this)->Table159Value(i);
}

// 159 of the 04 and 05 families: its values are byte c of the entries of 157
// from entry 2 on; entries 0 and 1 get 0xFF.
AnswerKind ParameterStore::ReceiveTable159(const ParamEntry& p, const uint8_t* m, int length,
                                           PendingSet& pending) {
    if (length < 1 + p.values159) return AnswerKind::Malformed;
    bool valid = true;
    // All values are checked before one is stored, so a message with a single bad value does not
    // leave a mix of old and new ones.
    for (int i = 0; i < p.values159; ++i) valid = valid && m[1 + i] <= kTable159Max;
    // With mark159Always an invalid message goes on: entries 0 and 1 get 0xFF and the entry is
    // marked, but the values are not stored.
    if (!valid && !p.mark159Always) return AnswerKind::NotCarried;
    for (int entry = 0; entry < 2; ++entry)
        if (uint8_t* c = EntryByte(entry, kEntryC)) *c = 0xFF;
    for (int i = 0; valid && i < p.values159; ++i)
        if (uint8_t* c = Table159Value(i)) *c = m[1 + i];
    Mark(p, 0, pending);
    return valid ? AnswerKind::Held : AnswerKind::NotCarried;
}

AnswerKind ParameterStore::Receive181(const ParamEntry& p, const uint8_t* m, int length,
                                      PendingSet& pending) {
    if (length < 4) return AnswerKind::Malformed;
    const int e = m[1], n = m[2];
    // Done before the checks below so that a refused answer also raises ExpectedElements; the cap
    // keeps it within the array.
    elementsSeen181 = std::max(elementsSeen181, std::min(e + 1, int(p.elements)));
    uint8_t& fixed = bytes[size_t(p.offset)];
    // If the first accepted answer has count 3, a later one with count 4 is refused, and so is
    // element 3 with count 3. A count of 0 fails for every element, so it can never be fixed.
    if (n > p.elements || e >= n || (fixed != 0 && fixed != n)) return AnswerKind::Malformed;
    fixed = uint8_t(n);
    *Slot(p.id, e) = m[3];
    Mark(p, e, pending);
    return AnswerKind::Held;
}

AnswerKind ParameterStore::Receive182(const ParamEntry& p, const uint8_t* m, int length,
                                      PendingSet& pending) {
    if (length < 3) return AnswerKind::Malformed;
    // Byte 1 is an exclusive limit for the value in byte 2: limit 5 admits 4 but not 5. The limit
    // itself is not stored.
    if (m[2] >= m[1]) return AnswerKind::NotCarried;
    *Slot(p.id, 0) = m[2];
    Mark(p, 0, pending);
    return AnswerKind::Held;
}

AnswerKind ParameterStore::Receive187(const ParamEntry& p, const uint8_t* m, int length,
                                      PendingSet& pending) {
    if (length < 4) return AnswerKind::Malformed;
    const int e = m[1], count = m[2];
    // count187Accepted has one bit per allowed count: 0x28 would allow 3 and 5. The test against 7
    // comes first to keep the shift small.
    if (e >= p.elements || count > 7 || !(p.count187Accepted & (1 << count)))
        return AnswerKind::Malformed;
    uint8_t* f = EntryByte(e, kEntryF);
    if (!f) return AnswerKind::Malformed;
    *f = m[3] != 0;
    Mark(p, e, pending);
    return AnswerKind::Held;
}

bool ParameterStore::BuildScalarWrite(int id, std::vector<uint8_t>& out) const {
    out.clear();
    if (!IsWrittenScalar(id)) return false;
    const ParamEntry& p = *cat.Find(id);
    out = {msg::kWriteScalar, uint8_t(id)};
    if (p.special == Special::Table159) {
        for (int i = 0; i < kTable159Entries; ++i) {
            // Five values are sent however many the model receives. If 157 has entries 0 to 5, i =
            // 4 asks for entry 6, finds none and sends 0x00.
            const uint8_t* c = Table159Value(i);
            out.push_back(c ? *c : 0x00);
        }
        return true;
    }
    field::Send(p.layout, Slot(id, 0), out);
    return true;
}

bool ParameterStore::BuildElementWrite(int id, int element, std::vector<uint8_t>& out) const {
    out.clear();
    if (!IsWrittenArray(id)) return false;
    const ParamEntry& p = *cat.Find(id);
    if (element < 0 || element >= p.elements) return false;
    out = {msg::kWriteElement, uint8_t(id), uint8_t(element)};
    switch (p.special) {
    case Special::Array181: {
        const uint8_t n = bytes[size_t(p.offset)];
        if (element >= n) return out.clear(), false;
        out.push_back(n);
        out.push_back(*Slot(id, element));
        return true;
    }
    case Special::Flag187: {
        const uint8_t* f = EntryByte(element, kEntryF);
        if (!f) return out.clear(), false;
        out.push_back(p.count187);
        out.push_back(*f);
        return true;
    }
    default: field::Send(p.layout, Slot(id, element), out); return true;
    }
}
