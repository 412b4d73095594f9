#include "ProgramRules.h"

#include <map>

namespace emutest {

namespace {

using Bytes = std::vector<uint8_t>;

// One piece of a value: what the program reads from the answer and what it
// puts in the write.
enum class Op {
    Copy,       // n bytes kept and sent as they came
    Flag,       // 1 byte: kept as 0/1
    Bits,       // 1 byte: only the bits of arg kept
    Max,        // n bytes, each at most arg, else the whole answer is ignored
    Check,      // as Max, but the bytes are not kept
    FF,         // FF-text n, written as FF-text n
    FFRaw,      // FF-text n, written as the n stored bytes
    FF60Z,      // FF-text 60, written as the 60 stored bytes with the last one 0
    Raw16FF,    // 16 bytes kept in an n-byte field, written as FF-text n
    RawFF,      // n bytes kept, written as FF-text n
    ZRaw,       // Z-text n, written as the n stored bytes
    Skip,       // n bytes not kept
    Emit,       // n bytes of arg put into the write
    Slot24,     // 24 bytes kept in a 25-byte slot, the 24th forced to NUL
    Limit7,     // limit, value: kept when value < limit; written as 7, value
    Clamp2,     // 1 byte: above 2 kept as 0
    Count,      // the element-count byte: must be arg; written as arg
    CountUpTo,  // the element-count byte: at most arg and above the element number; sent back
};

struct Seg {
    Op op;
    int n = 1;
    int arg = 0;
};

struct Rule {
    int elements = 0;  // 0: scalar
    std::vector<Seg> segs;
    bool written = true;
};

using Rules = std::map<int, Rule>;

Seg S(Op op, int n = 1, int arg = 0) { return {op, n, arg}; }

void Each(Rules& r, std::initializer_list<int> ids, std::vector<Seg> segs) {
    for (int id : ids) r[id] = Rule{0, segs, true};
}

void ArrayRule(Rules& r, int id, int elements, std::vector<Seg> segs) {
    r[id] = Rule{elements, segs, true};
}

void Forget(Rules& r, std::initializer_list<int> ids) {
    for (int id : ids) r.erase(id);
}

// Product 4.
Rules Kvd01Rules() {
    Rules r;
    Each(r, {5,  7,  9,  10, 11, 15, 16, 18,  19,  20,  21,  22,  23,  29,  31,  33,  35, 36,
             37, 40, 42, 43, 44, 54, 57, 120, 121, 122, 123, 124, 128, 129, 133, 141, 142},
         {S(Op::Copy, 1)});
    Each(r, {143}, {S(Op::Flag)});
    Each(r, {6, 12, 13, 17, 30, 38, 39, 41, 48, 140, 152}, {S(Op::Copy, 2)});
    Each(r, {4, 52, 53, 55, 56, 136, 137}, {S(Op::Copy, 4)});
    Each(r, {3}, {S(Op::FF, 16)});
    Each(r, {32}, {S(Op::FF, 4)});
    Each(r, {8, 45, 46}, {S(Op::FF, 25)});
    Each(r, {49}, {S(Op::FF, 48)});
    Each(r, {50, 51}, {S(Op::FF, 32)});
    Each(r, {25, 26, 27}, {S(Op::FF60Z, 60)});
    Each(r, {134, 135}, {S(Op::Raw16FF, 25)});
    Each(r, {138, 139}, {S(Op::RawFF, 60)});
    Each(r, {151, 153, 154}, {S(Op::ZRaw, 60)});
    Each(r, {14}, {S(Op::Bits, 1, 0x7F)});
    Each(r, {34, 145}, {S(Op::Bits, 1, 0x03)});
    Each(r, {146}, {S(Op::Bits, 1, 0x07)});
    Each(r, {131}, {S(Op::Bits, 1, 0xCF)});
    ArrayRule(r, 24, 10, {S(Op::Copy, 40)});
    ArrayRule(r, 28, 5, {S(Op::Copy, 2), S(Op::Emit, 14, 0x00)});
    ArrayRule(r, 58, 4, {S(Op::Copy, 50)});
    ArrayRule(r, 59, 16, {S(Op::Copy, 25), S(Op::Bits, 1, 0x0F)});
    ArrayRule(r, 144, 4, {S(Op::Copy, 1), S(Op::Copy, 24), S(Op::Copy, 60)});
    return r;
}

// Product 7.
Rules Kvd03Rules() {
    Rules r = Kvd01Rules();
    Forget(r, {5, 22, 23, 48, 139, 145});
    ArrayRule(r, 28, 5, {S(Op::Copy, 2)});
    Each(r, {158}, {S(Op::Copy, 1)});
    Each(r, {159}, {S(Op::Max, 1, 10), S(Op::Max, 3, 11)});
    Each(r, {161}, {S(Op::Copy, 4)});
    Each(r, {162}, {S(Op::Bits, 1, 0x03)});
    r[163] = Rule{0, {S(Op::Copy, 2)}, false};
    r[165] = Rule{0, {S(Op::Copy, 1)}, false};
    ArrayRule(r, 156, 3, {S(Op::Copy, 3), S(Op::Copy, 2), S(Op::Copy, 4), S(Op::Copy, 60)});
    ArrayRule(r, 157, 6, {S(Op::Copy, 2), S(Op::Bits, 1, 0x03)});
    return r;
}

// Products 8 and 10.
Rules Kvd04Rules() {
    Rules r = Kvd03Rules();
    ArrayRule(r, 58, 1, {S(Op::Copy, 50)});
    r[156].elements = 4;
    r[157].elements = 7;
    Each(r, {159}, {S(Op::Max, 5, 11)});
    Each(r, {163}, {S(Op::Copy, 2)});
    Each(r, {165, 168}, {S(Op::Copy, 1)});
    Each(r, {164},
         {S(Op::Copy, 16), S(Op::Bits, 1, 0x03), S(Op::Bits, 1, 0x01), S(Op::Emit, 2, 0xFF)});
    Each(r, {166, 167, 169}, {S(Op::Flag)});
    Each(r, {170}, {S(Op::Flag), S(Op::Copy, 12)});
    Each(r, {171}, {S(Op::FF60Z, 60)});
    return r;
}

// Product 9.
Rules Kvd04_92Rules() {
    Rules r = Kvd04Rules();
    r[58].elements = 4;
    r[157].elements = 6;
    // The fifth value is checked but not kept; the write ends with 0.
    Each(r, {159}, {S(Op::Max, 4, 11), S(Op::Check, 1, 11), S(Op::Emit, 1, 0x00)});
    Forget(r, {164, 168, 169, 171});
    return r;
}

// Product 11 (FF-texts follow the family's receipt rule, see ReadFF).
Rules Kvd05_94Rules() {
    Rules r = Kvd04Rules();
    Each(r, {14}, {S(Op::Copy, 1)});
    ArrayRule(
        r, 58, 4,
        {S(Op::Slot24), S(Op::Skip, 1), S(Op::Slot24), S(Op::Skip, 1), S(Op::Emit, 61, 0x00)});
    ArrayRule(
        r, 156, 4,
        {S(Op::Bits, 1, 0x0F), S(Op::Copy, 2), S(Op::Copy, 2), S(Op::Copy, 4), S(Op::Copy, 60)});
    r[157].elements = 6;
    Each(r, {159}, {S(Op::Max, 4, 11), S(Op::Emit, 1, 0x00)});
    Each(r, {164},
         {S(Op::Copy, 16), S(Op::Bits, 1, 0x03), S(Op::Bits, 1, 0x01), S(Op::Emit, 1, 0x00),
          S(Op::Emit, 1, 0xFF)});
    Forget(r, {168, 169, 171});
    r[127] = Rule{0, {S(Op::Copy, 1)}, false};
    ArrayRule(r, 172, 4, {S(Op::FFRaw, 24)});
    ArrayRule(r, 173, 4, {S(Op::Skip, 1), S(Op::Emit, 1, 0x00), S(Op::Copy, 1), S(Op::FFRaw, 60)});
    Each(r, {174, 177, 178, 180, 185}, {S(Op::Flag)});
    Each(r, {179, 186, 188, 189, 191, 194, 195, 198}, {S(Op::Copy, 1)});
    Each(r, {197}, {S(Op::Clamp2)});
    ArrayRule(r, 181, 6, {S(Op::CountUpTo, 1, 6), S(Op::Copy, 1)});
    Each(r, {182}, {S(Op::Limit7)});
    Each(r, {184}, {S(Op::Copy, 4)});
    ArrayRule(r, 187, 6, {S(Op::Count, 1, 6), S(Op::Flag)});
    Each(r, {192}, {S(Op::Copy, 2)});
    Each(r, {193}, {S(Op::Raw16FF, 24)});
    Each(r, {196}, {S(Op::RawFF, 32)});
    Each(r, {199}, {S(Op::Copy, 32)});
    Each(r, {200, 201}, {S(Op::Copy, 10)});
    return r;
}

// Product 12.
Rules Kvd05_D2Rules() {
    Rules r = Kvd05_94Rules();
    r[157].elements = 7;
    ArrayRule(r, 181, 2, {S(Op::CountUpTo, 1, 2), S(Op::Copy, 1)});
    ArrayRule(r, 187, 7, {S(Op::Count, 1, 7), S(Op::Flag)});
    Each(r, {168}, {S(Op::Copy, 1)});
    Each(r, {169}, {S(Op::Flag)});
    Each(r, {171}, {S(Op::FF60Z, 60)});
    return r;
}

const Rules& RulesFor(uint16_t product) {
    static const Rules r4 = Kvd01Rules(), r7 = Kvd03Rules(), r8 = Kvd04Rules(),
                       r9 = Kvd04_92Rules(), r11 = Kvd05_94Rules(), r12 = Kvd05_D2Rules();
    switch (product) {
    case 4: return r4;
    case 7: return r7;
    case 9: return r9;
    case 11: return r11;
    case 12: return r12;
    default: return r8;
    }
}

bool Family05(uint16_t product) { return product == 11 || product == 12; }

// FF-text receipt into an n-byte field (zero before): the copy ends at 0xFF,
// in the 05 family at 0x00 or 0xFF, stored as NUL; the 05 family keeps at most
// n - 1 characters.
Bytes ReadFF(const uint8_t* p, int n, bool family05) {
    Bytes field(n, 0);
    for (int i = 0; i < n; ++i) {
        if (p[i] == 0xFF || (family05 && p[i] == 0x00)) return field;
        field[i] = p[i];
    }
    if (family05) field[n - 1] = 0;
    return field;
}

// The write form of an FF-text field.
Bytes WriteFF(const Bytes& field) {
    for (size_t k = 0; k < field.size(); ++k) {
        if (field[k] != 0) continue;
        Bytes out(field.begin(), field.begin() + k);
        out.push_back(0x00);
        out.resize(field.size(), 0xFF);
        return out;
    }
    return field;
}

// How many answer bytes a piece reads.
int Consumed(const Seg& s) {
    switch (s.op) {
    case Op::Flag: case Op::Bits: case Op::Clamp2: case Op::Count: case Op::CountUpTo: return 1;
    case Op::Emit: return 0;
    case Op::Raw16FF: return 16;
    case Op::Slot24: return 24;
    case Op::Limit7: return 2;
    default: return s.n;
    }
}

// Applies one piece; false when the program ignores the whole answer.
bool Apply(const Seg& s, const uint8_t* p, int element, bool family05, Bytes& out,
           std::string& error) {
    switch (s.op) {
    case Op::Copy: case Op::Max: case Op::Check:
        for (int i = 0; i < s.n; ++i) {
            if (s.op != Op::Copy && p[i] > s.arg) return false;
            if (s.op != Op::Check) out.push_back(p[i]);
        }
        return true;
    case Op::Flag: out.push_back(p[0] ? 1 : 0); return true;
    case Op::Bits: out.push_back(p[0] & s.arg); return true;
    case Op::Clamp2: out.push_back(p[0] > 2 ? 0 : p[0]); return true;
    case Op::FF: {
        Bytes f = WriteFF(ReadFF(p, s.n, family05));
        out.insert(out.end(), f.begin(), f.end());
        return true;
    }
    case Op::FFRaw: case Op::FF60Z: {
        Bytes f = ReadFF(p, s.n, family05);
        if (s.op == Op::FF60Z) f[59] = 0;
        out.insert(out.end(), f.begin(), f.end());
        return true;
    }
    case Op::Raw16FF: {
        Bytes f(s.n, 0);
        std::copy(p, p + 16, f.begin());
        f = WriteFF(f);
        out.insert(out.end(), f.begin(), f.end());
        return true;
    }
    case Op::RawFF: {
        Bytes f = WriteFF(Bytes(p, p + s.n));
        out.insert(out.end(), f.begin(), f.end());
        return true;
    }
    case Op::ZRaw: {
        Bytes f(s.n, 0);
        for (int i = 0; i < s.n && p[i]; ++i) f[i] = p[i];
        out.insert(out.end(), f.begin(), f.end());
        return true;
    }
    case Op::Skip: return true;
    case Op::Emit: out.insert(out.end(), s.n, static_cast<uint8_t>(s.arg)); return true;
    case Op::Slot24:
        out.insert(out.end(), p, p + 23);
        out.push_back(0);
        out.push_back(0);
        return true;
    case Op::Limit7:
        if (p[1] >= p[0]) return false;
        out.push_back(7);
        out.push_back(p[1]);
        return true;
    case Op::Count:
        if (p[0] != s.arg) error = "element count byte " + std::to_string(p[0]);
        out.push_back(static_cast<uint8_t>(s.arg));
        return p[0] == s.arg;
    case Op::CountUpTo:
        if (p[0] > s.arg || element >= p[0]) error = "element count byte " + std::to_string(p[0]);
        out.push_back(p[0]);
        return error.empty();
    }
    return false;
}

}  // namespace

WriteBack ProgramWriteBack(uint16_t product, const std::vector<uint8_t>& answer) {
    WriteBack result;
    const Rules& rules = RulesFor(product);
    auto it = answer.empty() ? rules.end() : rules.find(answer[0]);
    if (it == rules.end()) {
        result.error = "answer the program does not keep";
        return result;
    }
    const Rule& rule = it->second;
    size_t at = rule.elements ? 2 : 1;
    int element = rule.elements ? (answer.size() > 1 ? answer[1] : 255) : 0;
    if (rule.elements && element >= rule.elements) {
        result.error = "element " + std::to_string(element) + " beyond the array";
        return result;
    }
    Bytes write =
        rule.elements ? Bytes{2, answer[0], static_cast<uint8_t>(element)} : Bytes{1, answer[0]};
    for (const Seg& s : rule.segs) {
        if (at + Consumed(s) > answer.size()) {
            result.error = "answer of " + std::to_string(answer.size()) + " bytes is too short";
            return result;
        }
        if (!Apply(s, answer.data() + at, element, Family05(product), write, result.error)) {
            if (result.error.empty()) result.error = "value the program ignores";
            return result;
        }
        at += Consumed(s);
    }
    result.written = rule.written;
    result.message = write;
    return result;
}

std::set<uint8_t> KeptNotWritten(uint16_t product) {
    std::set<uint8_t> ids;
    for (const auto& [id, rule] : RulesFor(product))
        if (!rule.written) ids.insert(static_cast<uint8_t>(id));
    return ids;
}

}  // namespace emutest
