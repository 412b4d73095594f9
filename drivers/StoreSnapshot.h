// The settings of one device outside its driver: what a backup file holds and
// what a restore puts back. Per parameter id the store bytes of each element
// (a scalar has one), the bytes kept before the elements (the fixed element
// count of array 181), the (id, element) entries marked for write-back, and
// the answers the model's store could not hold (kept as the device sent them,
// never written back).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

struct StoreSnapshot {
    std::map<int, std::vector<std::vector<uint8_t>>> values;
    std::map<int, std::vector<uint8_t>> headers;
    std::set<std::pair<int, int>> marked;
    std::map<int, std::vector<uint8_t>> notCarried;
};
