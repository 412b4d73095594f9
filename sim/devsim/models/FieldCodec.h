// Integers of a field in their wire byte order.
#pragma once

#include <cstdint>

#include "sim/devsim/models/ParamTable.h"

namespace devsim {

uint32_t ReadInt(const Field& f, const uint8_t* bytes);
void WriteInt(const Field& f, uint32_t value, uint8_t* bytes);
// The largest value an integer field holds.
uint32_t MaxInt(const Field& f);

}  // namespace devsim
