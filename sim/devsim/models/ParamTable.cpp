/*
 * Builds and edits the parameter tables that describe a device. Field and piece builders return
 * plain values, the parameter builders gather them into a Param, and the With... functions take
 * such a Param and return it with other layouts. Put, PutEach, Drop and SetElements then change a
 * Catalogue in place, so edits run in order and a later one wins for the same id.
 */
#include "sim/devsim/models/ParamTable.h"

namespace devsim {

size_t Param::StoreSize() const {
    size_t total = 0;
    for (const Field& f : fields) total += f.size;
    return total;
}

// Adds up the sizes before index: with sizes 1, 2 and 4, index 2 starts at byte 3. An index past
// the end gives the full store size.
size_t Param::FieldOffset(size_t index) const {
    size_t offset = 0;
    for (size_t i = 0; i < index && i < fields.size(); ++i) offset += fields[i].size;
    return offset;
}

static std::vector<Piece> WholeFields(const Param& p) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < p.fields.size(); ++i) pieces.push_back(F(static_cast<int>(i)));
    return pieces;
}

std::vector<Piece> Param::AnswerPieces() const {
    // An empty list stands for the default layout, so it cannot express a body without pieces.
    return answer.empty() ? WholeFields(*this) : answer;
}

std::vector<Piece> Param::WritePieces() const { return write.empty() ? WholeFields(*this) : write; }

Field Byte() { return {Enc::U8, 1, Fill::Any, 0}; }
Field UpTo(uint8_t highest) { return {Enc::U8, 1, Fill::UpTo, highest}; }
Field Flag() { return UpTo(1); }
Field Bits(uint8_t mask) { return {Enc::U8, 1, Fill::Bits, mask}; }
Field Le16() { return {Enc::LE16, 2, Fill::Any, 0}; }
Field Be16() { return {Enc::BE16, 2, Fill::Any, 0}; }
Field Le32() { return {Enc::LE32, 4, Fill::Any, 0}; }
Field Be32() { return {Enc::BE32, 4, Fill::Any, 0}; }
Field Raw(uint8_t size) { return {Enc::Bytes, size, Fill::Any, 0}; }
Field FFText(uint8_t size, uint8_t maxChars) { return {Enc::Bytes, size, Fill::FFText, maxChars}; }
Field ZText(uint8_t size, uint8_t maxChars) { return {Enc::Bytes, size, Fill::ZText, maxChars}; }

// Length 0 selects the whole field; Const uses field -1 to mark a run of bytes.
Piece F(int index) { return {static_cast<int8_t>(index), 0, 0}; }
Piece Prefix(int index, uint8_t length) { return {static_cast<int8_t>(index), length, 0}; }
Piece Const(uint8_t value, uint8_t count) { return {-1, count, value}; }

Param Scalar(uint8_t id, std::vector<Field> fields) {
    Param p;
    p.id = id;
    p.fields = std::move(fields);
    return p;
}

Param Array(uint8_t id, uint8_t elements, std::vector<Field> fields) {
    Param p = Scalar(id, std::move(fields));
    p.elements = elements;
    return p;
}

Param WriteOnly(uint8_t id, std::vector<Field> fields) {
    Param p = Scalar(id, std::move(fields));
    p.answered = false;
    return p;
}

Param WithAnswer(Param p, std::vector<Piece> pieces) {
    p.answer = std::move(pieces);
    return p;
}

Param WithWrite(Param p, std::vector<Piece> pieces) {
    p.write = std::move(pieces);
    return p;
}

Param WithLayout(Param p, std::vector<Piece> pieces) {
    // Copy first, move second: the other order would leave answer with a moved-from list.
    p.answer = pieces;
    p.write = std::move(pieces);
    return p;
}

void Put(Catalogue& c, Param p) {
    uint8_t id = p.id;
    // Replaces an existing entry whole, including its layouts and element count.
    c[id] = std::move(p);
}

void PutEach(Catalogue& c, std::initializer_list<uint8_t> ids, const Field& field) {
    for (uint8_t id : ids) Put(c, Scalar(id, {field}));
}

void Drop(Catalogue& c, std::initializer_list<uint8_t> ids) {
    for (uint8_t id : ids) c.erase(id);
}

void SetElements(Catalogue& c, uint8_t id, uint8_t elements) {
    auto it = c.find(id);
    // An id missing from the table is ignored; c[id] would add an empty parameter.
    if (it != c.end()) it->second.elements = elements;
}

}  // namespace devsim
