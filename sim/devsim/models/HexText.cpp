/*
 * Converts bytes to hex text, two digits each with the high half first, and reads such text back
 * in either letter case.
 */
#include "sim/devsim/models/HexText.h"

namespace devsim {

std::string ToHex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2) return false;
    // Collected apart, so bytes keeps its old content when a later digit is bad. Empty text
    // succeeds and leaves bytes empty.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "4f" this is 4 * 16 + 15 = 79.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    bytes = std::move(out);
    return true;
}

}  // namespace devsim
