// Bytes as lower-case hex text and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

std::string ToHex(const uint8_t* bytes, size_t n);
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
    return ToHex(bytes.data(), bytes.size());
}
// False for an odd length or a character that is not a hex digit.
bool FromHex(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace devsim
