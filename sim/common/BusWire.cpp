/*
 * Packs messages into byte strings, cuts them out again, and turns a device description into
 * key=value text and back. Append adds at the end of a buffer what Take removes from the front of
 * one. Nothing is remembered between calls, so a partly received message stays in the caller's
 * buffer.
 */
#include "sim/common/BusWire.h"

#include <cerrno>
#include <cstdlib>

namespace buswire {

bool Append(std::string& out, char kind, const void* body, size_t length) {
    // The length counts the kind byte, so a body has at most 4095 bytes.
    size_t total = length + 1;
    if (total > kMaxMessage) return false;
    // Low byte first: a 299-byte body makes total 300 (0x012C), written as 2C 01.
    out.push_back(static_cast<char>(total & 0xFF));
    out.push_back(static_cast<char>(total >> 8));
    out.push_back(kind);
    if (length) out.append(static_cast<const char*>(body), length);
    return true;
}

int Take(std::string& buffer, char& kind, std::string& body) {
    if (buffer.size() < 2) return 0;
    // Without the casts, a byte such as 0xC8 would be negative where char is signed and spoil the
    // length.
    size_t total = static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8);
    if (total == 0 || total > kMaxMessage) return -1;
    if (buffer.size() < 2 + total) return 0;
    kind = buffer[2];
    body.assign(buffer, 3, total - 1);
    buffer.erase(0, 2 + total);
    return 1;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoul reports overflow through errno but never clears it.
    errno = 0;
    char* end = nullptr;
    // A bare "0x" counts as decimal and fails at the x; "010" is ten, not octal.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long v = std::strtoul(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// Unusable numbers become 0: "70000" exceeds 0xFFFF.
static uint16_t Number16(const std::string& text) {
    unsigned long v = 0;
    return ParseNumber(text, 0xFFFF, v) ? static_cast<uint16_t>(v) : 0;
}

Description ParseDescription(const std::string& text) {
    Description d;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only the first '=' splits, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "vendor_id")
            d.vendorId = Number16(value);
        else if (key == "product_id")
            d.productId = Number16(value);
        else if (key == "release_number")
            d.releaseNumber = Number16(value);
        else if (key == "serial_number")
            d.serialNumber = value;
        else if (key == "product_string")
            d.productString = value;
        else if (key == "manufacturer_string")
            d.manufacturerString = value;
    }
    return d;
}

std::string FormatDescription(const Description& d) {
    return "vendor_id=" + std::to_string(d.vendorId) +
           "\nproduct_id=" + std::to_string(d.productId) +
           "\nrelease_number=" + std::to_string(d.releaseNumber) +
           "\nserial_number=" + d.serialNumber + "\nproduct_string=" + d.productString +
           "\nmanufacturer_string=" + d.manufacturerString + "\n";
}

}  // namespace buswire
