/*
 * Builds a table of parameters indexed by message id, then lays out the byte store that holds
 * their values. Catalogues copied from one another share their entries through shared pointers, so
 * changes go through Entry or Finish, which replace an entry instead of editing it. Finish has to
 * come last, since offsets depend on every entry before them.
 */
#include "drivers/Catalogue.h"

Catalogue& Catalogue::Add(const ParamEntry& entry) {
    params[entry.id] = std::make_shared<ParamEntry>(entry);
    return *this;
}

Catalogue& Catalogue::Scalar(std::initializer_list<int> ids, const Layout& layout) {
    for (int id : ids) {
        ParamEntry p;
        p.id = uint8_t(id);
        p.layout = layout;
        Add(p);
    }
    return *this;
}

Catalogue& Catalogue::Array(int id, int elements, const Layout& layout) {
    ParamEntry p;
    p.id = uint8_t(id);
    // The count is kept in 8 bits: 256 would become 0, which means a scalar.
    p.elements = uint8_t(elements);
    p.layout = layout;
    return Add(p);
}

Catalogue& Catalogue::WriteOnly(std::initializer_list<int> ids, const Layout& layout) {
    for (int id : ids) {
        ParamEntry p;
        p.id = uint8_t(id);
        p.receive = false;
        p.layout = layout;
        Add(p);
    }
    return *this;
}

Catalogue& Catalogue::Remove(std::initializer_list<int> ids) {
    for (int id : ids) params[id].reset();
    return *this;
}

Catalogue& Catalogue::StopReceiving(std::initializer_list<int> ids) {
    for (int id : ids) Entry(id).receive = false;
    return *this;
}

Catalogue& Catalogue::Elements(int id, int elements) {
    Entry(id).elements = uint8_t(elements);
    return *this;
}

Catalogue& Catalogue::Pending(std::initializer_list<int> ids, PendingRule rule) {
    for (int id : ids) Entry(id).pending = rule;
    return *this;
}

// An id without an entry gets a default one, so changing a removed parameter brings it back. The
// id indexes the table unchecked and must be 0 to 255.
ParamEntry& Catalogue::Entry(int id) {
    // Copy on change: a catalogue built from a parent never alters the parent.
    ParamEntry fresh;
    fresh.id = uint8_t(id);
    params[id] = std::make_shared<ParamEntry>(params[id] ? *params[id] : fresh);
    return *params[id];
}

Catalogue& Catalogue::Finish() {
    storeSize = 0;
    for (auto& p : params) {
        if (!p) continue;
        // Offsets differ between parent and child, so even unchanged entries are copied before
        // they are written.
        p = std::make_shared<ParamEntry>(*p);
        p->header = p->special == Special::Array181 ? 1 : 0;
        p->elementSize = field::SlotSize(p->layout);
        p->offset = storeSize;
        // A scalar takes one slot. Three elements of 2 bytes take 6, or 7 with the header byte of
        // Array181.
        storeSize += p->header + p->elementSize * (p->elements ? p->elements : 1);
    }
    return *this;
}

const ParamEntry* Catalogue::Find(int id) const {
    return id >= 0 && id < 256 ? params[id].get() : nullptr;
}
