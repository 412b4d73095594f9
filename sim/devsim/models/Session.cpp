#include "sim/devsim/models/Session.h"

#include <algorithm>

namespace devsim {

// Next code point of a UTF-8 text; a byte that does not start a valid
// sequence counts as one character of that value.
static uint32_t NextCodePoint(const std::string& s, size_t& i) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    int extra = b >= 0xC0 && b < 0xE0   ? 1
                : b >= 0xE0 && b < 0xF0 ? 2
                : b >= 0xF0 && b < 0xF8 ? 3
                                        : 0;
    if (i + extra >= s.size()) extra = 0;  // cut short: the byte alone
    uint32_t cp = extra ? b & (0x3F >> extra) : b;
    for (int k = 1; k <= extra; ++k) {
        uint8_t c = static_cast<uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += 1 + extra;
    return cp;
}

std::array<uint8_t, 16> PasswordBytes(const std::string& utf8) {
    std::array<uint8_t, 16> bytes;
    bytes.fill(0xFF);
    size_t i = 0;
    for (size_t n = 0; n < bytes.size() && i < utf8.size(); ++n)
        bytes[n] = static_cast<uint8_t>(NextCodePoint(utf8, i));
    return bytes;
}

static const std::array<uint8_t, 16> kNoPassword = PasswordBytes("");

void Session::SetPassword(const std::string& utf8) {
    key_ = PasswordBytes(utf8);
    loggedIn_ = false;
    open_ = false;
}

bool Session::HasPassword() const { return key_ != kNoPassword; }

void Session::Reset() {
    loggedIn_ = false;
    open_ = false;
}

static bool Matches(const std::array<uint8_t, 16>& key, const uint8_t* bytes) {
    return std::equal(key.begin(), key.end(), bytes);
}

std::vector<uint8_t> Session::OnMessage(const uint8_t* m, size_t length, std::string& refused) {
    const uint8_t granted = 0xFF, required = 0x00;
    if (length < 2) {
        refused = "session message without command";
        return {};
    }
    switch (m[1]) {
    case 0xAA:  // start: granted without password or after the right one
        open_ = !HasPassword() || loggedIn_;
        return {76, open_ ? granted : required};
    case 0x55:  // password: decides the next start; no answer of its own
        if (length != 18) break;
        loggedIn_ = Matches(key_, m + 2);
        if (!loggedIn_) open_ = false;
        return {};
    case 0xCC:  // change: old password, new password
        if (length != 34) break;
        if (!Matches(key_, m + 2)) return {76, required};
        std::copy(m + 18, m + 34, key_.begin());
        loggedIn_ = true;
        return {76, granted};
    case 0xDD:  // end
        if (length != 2) break;
        Reset();
        return {};
    default: refused = "unknown session command"; return {};
    }
    refused = "session message of wrong length";
    return {};
}

}  // namespace devsim
