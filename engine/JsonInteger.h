// A whole number from a JSON value, within its range or not at all: a value
// the field cannot hold (4294967300 for a product ID) is refused, never cut
// to fit. For the files the engine reads (backups, the journal).
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

inline bool JsonInteger(const nlohmann::json& value, int64_t low, int64_t high, int& out) {
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(high) || static_cast<int64_t>(n) < low) return false;
        out = static_cast<int>(n);
        return true;
    }
    if (!value.is_number_integer()) return false;
    const int64_t n = value.get<int64_t>();
    if (n < low || n > high) return false;
    out = static_cast<int>(n);
    return true;
}
