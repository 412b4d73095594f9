// The values of one model's parameters, laid out by its catalogue: stores the
// device's answers, marks what they brought in the pending set and builds the
// write messages. Never reads past a received message or outside its store.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "drivers/Catalogue.h"
#include "drivers/PendingSet.h"

// What one answer did to the store.
enum class AnswerKind : uint8_t {
    Ignored,     // no id the catalogue receives, or a later invalid copy of a valid answer
    Held,        // stored as (id, element)
    NotCarried,  // whole, but a value the model's settings cannot hold (scalars only)
    Malformed,   // too short, or an element, count byte or value the array does not take
};

struct ReceivedAnswer {
    AnswerKind kind = AnswerKind::Ignored;
    int element = 0;  // the element the answer was for (0 for a scalar)
    // The answer settles (id, element): the read need not ask for it again.
    bool Settles() const { return kind == AnswerKind::Held || kind == AnswerKind::NotCarried; }
};

class ParameterStore {
public:
    explicit ParameterStore(const Catalogue& catalogue);

    void Clear();

    // Handles an answer (id, value) or (id, element, value). Once a scalar has
    // been held since Clear, a later answer of it that cannot be held changes
    // nothing (Ignored): the good value stays and nothing is "not carried".
    ReceivedAnswer Receive(const uint8_t* message, int length, PendingSet& pending);

    // 1, id, value. False (nothing built) when id is not a written scalar.
    bool BuildScalarWrite(int id, std::vector<uint8_t>& out) const;
    // 2, id, element, value. False when id is not a written array or the
    // element is not one of it.
    bool BuildElementWrite(int id, int element, std::vector<uint8_t>& out) const;

    int ElementCount(int id) const;
    bool IsWrittenScalar(int id) const;
    bool IsWrittenArray(int id) const;

    // The kept bytes of (id, element); null when there are none.
    uint8_t* Slot(int id, int element = 0);
    const uint8_t* Slot(int id, int element = 0) const;
    // Integer value of field 'index' of (id, element), 0 when absent.
    uint32_t Value(int id, int element, int index) const;

    const Catalogue& catalogue() const { return cat; }
    const std::vector<uint8_t>& Bytes() const { return bytes; }
    std::vector<uint8_t>& MutableBytes() { return bytes; }

    // Answers of a known scalar id whose value the store could not hold (out
    // of the model's range), as the device sent them, by id; the id's next
    // valid answer removes it. Emptied by Clear. A short answer is malformed,
    // not kept here: it is asked for again.
    const std::map<int, std::vector<uint8_t>>& NotCarried() const { return notCarried; }
    void SetNotCarried(const std::map<int, std::vector<uint8_t>>& answers) { notCarried = answers; }

    // The elements a complete read brings of id: 1 for a scalar the catalogue
    // receives, the element count of an array (array 181: the count its first
    // accepted answer fixed, at least 1, and every element an answer named,
    // even one whose count byte did not fit), 0 for an id never answered.
    int ExpectedElements(int id) const;

private:
    AnswerKind ReceivePlain(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    AnswerKind ReceiveTable159(const ParamEntry& p, const uint8_t* m, int length,
                               PendingSet& pending);
    AnswerKind Receive181(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    AnswerKind Receive182(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    AnswerKind Receive187(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    void Mark(const ParamEntry& p, int element, PendingSet& pending);
    uint8_t* EntryByte(int entry, int index);
    const uint8_t* EntryByte(int entry, int index) const;
    uint8_t* Table159Value(int i);
    const uint8_t* Table159Value(int i) const;

    const Catalogue& cat;
    std::vector<uint8_t> bytes;
    std::map<int, std::vector<uint8_t>> notCarried;
    std::bitset<256> heldScalars;  // scalars with a valid answer since Clear
    int elementsSeen181 = 0;       // 181: 1 + the highest element any answer named (capped)
};
