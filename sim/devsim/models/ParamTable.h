// The settings of an emulated device described as data: for every parameter
// id the values it holds, the layout of the device's answer to a read request
// and the layout of the program's write message. A model is a base table with
// short lists of differences applied on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

namespace devsim {

// How a field's bytes are kept in the store and shown in the JSON dump.
enum class Enc : uint8_t { U8, LE16, BE16, LE32, BE32, Bytes };

// Which values the device can hold in a field (SeedSettings draws from these).
enum class Fill : uint8_t {
    Any,     // every value of the width
    UpTo,    // integer 0..limit
    Bits,    // only the bits of the mask `limit`
    FFText,  // up to `limit` characters 0x01..0xFE, then 0x00, then 0xFF filling
    ZText,   // up to `limit` characters 0x01..0xFE, then 0x00 filling
};

struct Field {
    Enc enc = Enc::U8;
    uint8_t size = 1;  // bytes in the store
    Fill fill = Fill::Any;
    uint32_t limit = 0;
};

// One piece of a message body: a field (whole, or only its first bytes) or a
// run of constant bytes.
struct Piece {
    int8_t field = -1;   // index into Param::fields; -1: constant bytes
    uint8_t length = 0;  // field: bytes sent, 0 = the whole field; constant: count
    uint8_t value = 0;   // the constant byte
};

struct Param {
    uint8_t id = 0;
    uint8_t elements = 0;  // 0: a scalar; else the element count of an array
    bool answered = true;  // the device answers a read request {3, id}
    std::vector<Field> fields;
    std::vector<Piece> answer;  // after {id} or {id, e}; empty: every field whole
    std::vector<Piece> write;   // after {1, id} or {2, id, e}; empty: every field whole

    size_t StoreSize() const;
    size_t FieldOffset(size_t index) const;
    std::vector<Piece> AnswerPieces() const;
    std::vector<Piece> WritePieces() const;
};

using Catalogue = std::map<uint8_t, Param>;

// Field builders.
Field Byte();
Field UpTo(uint8_t highest);
Field Flag();
Field Bits(uint8_t mask);
Field Le16();
Field Be16();
Field Le32();
Field Be32();
Field Raw(uint8_t size);
Field FFText(uint8_t size, uint8_t maxChars);
Field ZText(uint8_t size, uint8_t maxChars);

// Piece builders.
Piece F(int index);
Piece Prefix(int index, uint8_t length);
Piece Const(uint8_t value, uint8_t count = 1);

// Parameter builders.
Param Scalar(uint8_t id, std::vector<Field> fields);
Param Array(uint8_t id, uint8_t elements, std::vector<Field> fields);
Param WriteOnly(uint8_t id, std::vector<Field> fields);
Param WithAnswer(Param p, std::vector<Piece> pieces);
Param WithWrite(Param p, std::vector<Piece> pieces);
// Same pieces in the answer and in the write.
Param WithLayout(Param p, std::vector<Piece> pieces);

// Table edits.
void Put(Catalogue& c, Param p);
void PutEach(Catalogue& c, std::initializer_list<uint8_t> ids, const Field& field);
void Drop(Catalogue& c, std::initializer_list<uint8_t> ids);
void SetElements(Catalogue& c, uint8_t id, uint8_t elements);

}  // namespace devsim
