/*
 * Turns messages into length-prefixed bytes and back, and converts the texts they carry. Append
 * adds a frame to an outgoing buffer; Take removes one from the front of an incoming buffer, which
 * the caller keeps filling and passing in again until a frame is complete. The description text is
 * written as key=value lines and read back through the same number parser that callers can use
 * directly. Nothing here keeps state between calls.
 */
#include "sim/common/BusWire.h"

#include <cerrno>
#include <cstdlib>

namespace buswire {

bool Append(std::string& out, char kind, const void* body, size_t length) {
    // The length counts the kind byte but not its own two bytes: a 3-byte body gives 4, sent as 04
    // 00. The largest body is therefore 4095 bytes, and a refused message leaves out untouched.
    size_t total = length + 1;
    if (total > kMaxMessage) return false;
    out.push_back(static_cast<char>(total & 0xFF));
    out.push_back(static_cast<char>(total >> 8));
    out.push_back(kind);
    if (length) out.append(static_cast<const char*>(body), length);
    return true;
}

int Take(std::string& buffer, char& kind, std::string& body) {
    if (buffer.size() < 2) return 0;
    // The casts to uint8_t keep bytes from 0x80 up from being sign-extended. Bytes 00 10 give
    // 0x1000, or 4096, the largest length accepted.
    size_t total = static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8);
    if (total == 0 || total > kMaxMessage) return -1;
    // An incomplete frame stays in the buffer whole, its length bytes included, so the next call
    // starts over from the same place.
    if (buffer.size() < 2 + total) return 0;
    kind = buffer[2];
    // The body starts after two length bytes and the kind; a message with a length of 1 has an
    // empty body.
    body.assign(buffer, 3, total - 1);
    buffer.erase(0, 2 + total);
    return 1;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    // strtoul would accept a minus sign and wrap the value around, so signs are refused before it
    // runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    // A bare "0x" is too short to count as hex and fails as decimal at the x. The base is always
    // explicit, so "010" is ten, not octal.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long v = std::strtoul(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
    // errno catches values too large for unsigned long, and *end catches trailing characters as in
    // "12a". On failure value keeps what it had.
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// Malformed numbers and those above 0xFFFF become 0, the same as a field that is absent.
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
        // Splits at the first '=', so a value may itself contain one. When a key is repeated, the
        // last line wins.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "vendor_id") d.vendorId = Number16(value);
        else if (key == "product_id") d.productId = Number16(value);
        else if (key == "release_number") d.releaseNumber = Number16(value);
        else if (key == "serial_number") d.serialNumber = value;
        else if (key == "product_string") d.productString = value;
        else if (key == "manufacturer_string") d.manufacturerString = value;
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

std::wstring Widen(const std::string& s) {
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The leading bits give the number of continuation bytes: 110 means 1, 1110 means 2, 11110
        // means 3. Any other byte here, such as a stray continuation byte, gets 0 and is invalid.
        size_t extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07. For E2 82 AC it leaves 2,
        // and the loop shifts in 0x02 and 0x2C to reach 0x20AC.
        uint32_t cp = c & (0x3F >> extra);
        bool ok = extra != 0 && i + extra < s.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            uint8_t cc = static_cast<uint8_t>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Skips only the offending byte, so valid text right after a broken sequence is still
            // decoded.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

std::string Narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Values that UTF-8 cannot carry are replaced by U+FFFD, which is written as EF BF BD.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace buswire
