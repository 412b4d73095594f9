// The values of one model's parameters, laid out by its catalogue: stores the
// device's answers, marks what they brought in the pending set and builds the
// write messages. Never reads past a received message or outside its store.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "drivers/Catalogue.h"
#include "drivers/PendingSet.h"

class ParameterStore {
public:
    explicit ParameterStore(const Catalogue& catalogue);

    void Clear();

    // Handles an answer (id, value) or (id, element, value). False when the
    // catalogue does not receive the id; true when the id is the catalogue's,
    // whether or not the answer was valid.
    bool Receive(const uint8_t* message, int length, PendingSet& pending);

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

    // Answers of a known scalar id that the store could not hold (a value out
    // of the model's range, a short answer), as the device sent them, by id;
    // the id's next valid answer removes it. Emptied by Clear.
    const std::map<int, std::vector<uint8_t>>& NotCarried() const { return notCarried; }
    void SetNotCarried(const std::map<int, std::vector<uint8_t>>& answers) { notCarried = answers; }

private:
    bool ReceivePlain(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    bool ReceiveTable159(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    bool Receive181(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    bool Receive182(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    bool Receive187(const ParamEntry& p, const uint8_t* m, int length, PendingSet& pending);
    void Mark(const ParamEntry& p, int element, PendingSet& pending);
    uint8_t* EntryByte(int entry, int index);
    const uint8_t* EntryByte(int entry, int index) const;
    uint8_t* Table159Value(int i);
    const uint8_t* Table159Value(int i) const;

    const Catalogue& cat;
    std::vector<uint8_t> bytes;
    std::map<int, std::vector<uint8_t>> notCarried;
};
