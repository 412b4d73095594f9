/*
 * Keeps a byte image of every catalogue parameter and translates between that image and the
 * messages on the wire. Blank builds one zeroed byte vector per element, and the answer and write
 * paths then reach into those vectors through the table's field offsets. Both directions walk a
 * list of pieces, where a negative field index stands for constant filler and any other index for
 * stored field bytes. A write is decoded into a copy, which replaces the element only once the
 * whole body has matched.
 */
#include "sim/devsim/models/SettingsStore.h"

#include <algorithm>
#include <cstdio>

namespace devsim {

// A field piece of length 0 stands for the whole field. Two filler bytes plus a whole 4-byte field
// give 6.
size_t PiecesLength(const Param& p, const std::vector<Piece>& pieces) {
    size_t total = 0;
    for (const Piece& piece : pieces) {
        if (piece.field < 0)
            total += piece.length;
        else
            total += piece.length ? piece.length : p.fields[piece.field].size;
    }
    return total;
}

// Only a reference to the catalogue is kept, so it must outlive the store.
SettingsStore::SettingsStore(const Catalogue& catalogue) : catalogue_(catalogue) { Blank(); }

void SettingsStore::Blank() {
    values_.clear();
    for (const auto& [id, p] : catalogue_) {
        // A scalar has elements == 0 but still gets one slot, which is why element 0 reaches it.
        size_t count = p.elements ? p.elements : 1;
        values_[id].assign(count, std::vector<uint8_t>(p.StoreSize(), 0));
    }
}

const std::vector<uint8_t>* SettingsStore::Value(uint8_t id, uint8_t element) const {
    auto it = values_.find(id);
    // The pointer leads into the map, so it must not be used after a Blank, which clears the map.
    if (it == values_.end() || element >= it->second.size()) return nullptr;
    return &it->second[element];
}

std::vector<uint8_t>* SettingsStore::MutableValue(uint8_t id, uint8_t element) {
    auto it = values_.find(id);
    if (it == values_.end() || element >= it->second.size()) return nullptr;
    return &it->second[element];
}

std::vector<Message> SettingsStore::Answer(uint8_t id) const {
    std::vector<Message> answers;
    auto it = catalogue_.find(id);
    if (it == catalogue_.end() || !it->second.answered) return answers;
    const Param& p = it->second;
    const std::vector<Piece> pieces = p.AnswerPieces();
    const auto& elements = values_.at(id);
    for (size_t e = 0; e < elements.size(); ++e) {
        Message m{id};
        // Only array answers carry the element index after the id; a scalar's body follows the id
        // directly.
        if (p.elements) m.push_back(static_cast<uint8_t>(e));
        for (const Piece& piece : pieces) {
            if (piece.field < 0) {
                m.insert(m.end(), piece.length, piece.value);
                continue;
            }
            size_t offset = p.FieldOffset(piece.field);
            size_t length = piece.length ? piece.length : p.fields[piece.field].size;
            m.insert(m.end(), elements[e].begin() + offset, elements[e].begin() + offset + length);
        }
        answers.push_back(std::move(m));
    }
    return answers;
}

static std::string Describe(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[120];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Checks the body against the pieces and copies the field bytes into value.
static std::string DecodeBody(const Param& p, const uint8_t* body, size_t length,
                              size_t headerLength, std::vector<uint8_t>& value) {
    const std::vector<Piece> pieces = p.WritePieces();
    size_t expected = PiecesLength(p, pieces);
    // This check comes before any body byte is read, so the loop below can index without bounds
    // tests.
    if (length != expected)
        return Describe("write of %u is %u bytes long, expected %u", p.id,
                        static_cast<unsigned>(length + headerLength),
                        static_cast<unsigned>(expected + headerLength));
    size_t at = 0;
    for (const Piece& piece : pieces) {
        if (piece.field < 0) {
            // Filler must match exactly. The reported position counts from the message start: body
            // offset 4 after a 3-byte header is byte 7.
            for (size_t i = 0; i < piece.length; ++i, ++at)
                if (body[at] != piece.value)
                    return Describe("write of %u has 0x%02X at byte %u", p.id, body[at],
                                    static_cast<unsigned>(at + headerLength));
            continue;
        }
        size_t offset = p.FieldOffset(piece.field);
        size_t n = piece.length ? piece.length : p.fields[piece.field].size;
        // When a piece is shorter than its field, the remaining field bytes keep what value held
        // before.
        std::copy(body + at, body + at + n, value.begin() + offset);
        at += n;
    }
    return {};
}

std::string SettingsStore::Write(const uint8_t* message, size_t length) {
    bool element = length > 0 && message[0] == 2;
    size_t headerLength = element ? 3 : 2;
    if (length < headerLength) return "write message too short";
    uint8_t id = message[1];
    auto it = catalogue_.find(id);
    if (it == catalogue_.end()) return Describe("write of unknown id %u", id);
    const Param& p = it->second;
    // The form of the write must agree with the table: arrays take only element writes, scalars
    // only the other form.
    if (element != (p.elements != 0))
        return Describe(element ? "element write of scalar %u" : "scalar write of array %u", id);
    uint8_t e = element ? message[2] : 0;
    if (element && e >= p.elements)
        return Describe("element %u of %u is beyond its %u elements", e, id, p.elements);
    std::vector<uint8_t> value = values_[id][e];
    std::string refused =
        DecodeBody(p, message + headerLength, length - headerLength, headerLength, value);
    if (refused.empty()) values_[id][e] = std::move(value);
    return refused;
}

}  // namespace devsim
