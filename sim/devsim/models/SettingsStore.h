// The settings an emulated device keeps, laid out by its parameter table:
// answers to read requests, decoding of the program's writes, the JSON form
// and random filling.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devsim/models/ParamTable.h"

namespace devsim {

using Message = std::vector<uint8_t>;

class SettingsStore {
public:
    explicit SettingsStore(const Catalogue& catalogue);

    const Catalogue& Table() const { return catalogue_; }

    // Every value zero, as after flashing a firmware.
    void Blank();
    // Random values that the device can hold (see Fill).
    void Seed(uint32_t seed);

    // The answers to a read request {3, id}: one message for a scalar, one per
    // element for an array, none for an id the device does not report.
    std::vector<Message> Answer(uint8_t id) const;

    // Decodes a write {1, id, ...} or {2, id, e, ...} into the store. Returns
    // an empty text when stored, else why the device refused it (nothing of
    // the message is stored then).
    std::string Write(const uint8_t* message, size_t length);

    // The stored bytes of one element (fields in order, integers in their
    // wire byte order); null when the id or element does not exist.
    const std::vector<uint8_t>* Value(uint8_t id, uint8_t element = 0) const;
    std::vector<uint8_t>* MutableValue(uint8_t id, uint8_t element = 0);

    nlohmann::json Dump() const;
    // Replaces the whole store; ids not named are blank. On failure the store
    // is unchanged and error says why.
    bool Load(const nlohmann::json& settings, std::string& error);

private:
    const Catalogue& catalogue_;
    // id -> elements (one for a scalar) -> the element's bytes
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> values_;
};

// Length of a body built from these pieces.
size_t PiecesLength(const Param& p, const std::vector<Piece>& pieces);

}  // namespace devsim
