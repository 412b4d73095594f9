// UTF-8 and wide text (hidapi's strings, the device record's texts, the Win32
// calls), both ways. wchar_t holds UTF-16 on Windows (a character above U+FFFF is
// a pair of surrogates) and UTF-32 elsewhere. Whatever is no character becomes
// U+FFFD: an unpaired surrogate or a value above U+10FFFF in wide text; in UTF-8
// each byte that does not start a whole, shortest sequence of a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wide_text {

constexpr uint32_t kReplacement = 0xFFFD;

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline bool IsCharacter(uint32_t c) { return c <= 0x10FFFF && !IsSurrogate(c); }

inline void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline void AppendWide(std::wstring& out, uint32_t c) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(c));
    }
}

// The character whose UTF-8 starts at text[i], and its length in bytes; U+FFFD
// and 1 byte when none does.
inline uint32_t DecodeUtf8(const std::string& text, size_t i, size_t& length) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    length = 1;
    if (lead < 0x80) return lead;
    // The bytes that follow a lead byte of 110xxxxx, 1110xxxx or 11110xxx.
    const size_t extra = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 0;
    if (extra == 0 || i + extra >= text.size()) return kReplacement;
    uint32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const uint8_t next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (next & 0x3F);
    }
    const uint32_t shortest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (c < shortest || !IsCharacter(c)) return kReplacement;
    length = extra + 1;
    return c;
}

}  // namespace wide_text

inline std::string Narrow(const std::wstring& wide) {
    using namespace wide_text;
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(wide[i]);
        const uint32_t next = i + 1 < wide.size() ? static_cast<uint32_t>(wide[i + 1]) : 0;
        // A high surrogate and a low one: one character of UTF-16.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 &&
            next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        AppendUtf8(out, IsCharacter(c) ? c : kReplacement);
    }
    return out;
}

inline std::wstring Widen(const std::string& utf8) {
    using namespace wide_text;
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 0;
        const uint32_t c = DecodeUtf8(utf8, i, length);
        AppendWide(out, c);
        i += length;
    }
    return out;
}
