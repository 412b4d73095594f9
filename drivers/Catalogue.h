// A model's parameter catalogue as data: for every message id the model keeps,
// whether the device's answer is stored, whether it is written back, how many
// elements it has, how its pending mark is treated and its value layout
// (drivers/Field.h). Models are built as a parent catalogue plus differences.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "drivers/Field.h"

enum class PendingRule : uint8_t {
    Set,    // an answer marks (id, element) to be written back
    Clear,  // an answer unmarks it: stored but not written back
    None,   // an answer touches no mark
};

// Parameters whose bytes are not one plain layout.
enum class Special : uint8_t {
    None,
    Table159,  // values kept as byte c of entries 2.. of parameter 157
    Array181,  // array whose element count the first accepted answer fixes
    Limit182,  // limit byte, value byte: stored only when value < limit
    Flag187,   // e, count byte, flag kept as byte f of entry e of parameter 157
};

struct ParamEntry {
    uint8_t id = 0;
    bool receive = true;   // HandleMessage stores it
    bool write = true;     // WriteParameter / WriteElement send it
    uint8_t elements = 0;  // 0: a scalar
    PendingRule pending = PendingRule::Set;
    Special special = Special::None;
    uint8_t alsoMark = 0;  // an answer also marks (alsoMark, 0); 0: none

    uint8_t values159 = 0;         // Table159: values in the answer
    bool mark159Always = false;    // Table159: entries 0 and 1 and the mark even when invalid
    uint8_t count187 = 0;          // Flag187: count byte of the write message
    uint8_t count187Accepted = 0;  // Flag187: bit n set when an answer may carry count n

    Layout layout;  // of one element (or of the scalar)

    // Filled by Catalogue::Finish: where the store keeps the value.
    int offset = 0;
    int header = 0;  // bytes before the elements (Array181: the fixed count)
    int elementSize = 0;
};

class Catalogue {
public:
    // Adds or replaces parameters.
    Catalogue& Scalar(std::initializer_list<int> ids, const Layout& layout);
    Catalogue& Array(int id, int elements, const Layout& layout);
    // Written from a store field that no answer fills.
    Catalogue& WriteOnly(std::initializer_list<int> ids, const Layout& layout);
    Catalogue& Add(const ParamEntry& entry);

    // Differences.
    Catalogue& Remove(std::initializer_list<int> ids);         // ignored and never written
    Catalogue& StopReceiving(std::initializer_list<int> ids);  // still written (store stays 0)
    Catalogue& Elements(int id, int elements);
    Catalogue& Pending(std::initializer_list<int> ids, PendingRule rule);
    ParamEntry& Entry(int id);  // an existing parameter, for other changes

    // Lays the store out; call once when the catalogue is complete.
    Catalogue& Finish();

    const ParamEntry* Find(int id) const;
    int StoreSize() const { return storeSize; }

private:
    std::array<std::shared_ptr<ParamEntry>, 256> params;
    int storeSize = 0;
};

// Where the 05 family and the 04 family keep the bytes of parameter 157's entries.
constexpr int kEntryC = 3;  // filled by message 159
constexpr int kEntryF = 4;  // filled by message 187
