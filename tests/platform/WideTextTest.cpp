// common/WideText.h: UTF-8 and wide text both ways, on either width of wchar_t
// (the same table runs on Linux and under Wine).
#include <gtest/gtest.h>

#include <string>

#include "common/WideText.h"

namespace {

// One row of a table; `what` only labels a failure, so the row can be told apart in the loop.
struct TextCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

// The compiler encodes each wide literal for its own wchar_t, so U+1F600 is one element with 32
// bits and a surrogate pair with 16, and the row fits both.
TEST(WideText, CharactersGoBothWaysUnchanged) {
    const TextCase cases[] = {
        {"empty", "", L""},
        {"ASCII", "10000123 Quorvanta", L"10000123 Quorvanta"},
        {"two-byte", "Gr\xC3\xBC\xC3\x9F", L"Gr\u00FC\u00DF"},
        {"three-byte", "\xE2\x82\xAC 5", L"\u20AC 5"},
        {"above U+FFFF", "a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
        {"the last character", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.wide, Widen(c.utf8)) << c.what;
        EXPECT_EQ(c.utf8, Narrow(c.wide)) << c.what;
    }
}

// Only Widen is checked, since U+FFFD no longer tells which byte it replaced. ED A0 80 must give
// three replacements, not one for the sequence.
TEST(WideText, WhatIsNoCharacterBecomesOneReplacementPerByte) {
    const std::wstring bad(1, L'\uFFFD');
    // Split literals such as "\x80" "b" keep the b from being read as another hex digit.
    const TextCase cases[] = {
        {"cut at the end", "ab\xE2\x82", L"ab" + bad + bad},
        {"a lone continuation byte", "a\x80" "b", L"a" + bad + L"b"},
        {"a lead byte before ASCII", "\xC3" "A", bad + L"A"},
        {"overlong", "\xC0\xAF", bad + bad},
        {"a surrogate", "\xED\xA0\x80", bad + bad + bad},
        {"above U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
        {"no lead byte at all", "\xFF", bad},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.wide, Widen(c.utf8)) << c.what;
}

TEST(WideText, UnpairedSurrogatesBecomeReplacements) {
    const std::string bad = "\xEF\xBF\xBD";
    const std::wstring high(1, static_cast<wchar_t>(0xD83D));
    const std::wstring low(1, static_cast<wchar_t>(0xDE00));
    EXPECT_EQ(bad, Narrow(high));
    EXPECT_EQ(bad + "a", Narrow(high + L"a"));
    EXPECT_EQ("a" + bad, Narrow(L"a" + low));
    // Low before high forms no pair, so each half is replaced separately.
    EXPECT_EQ(bad + bad, Narrow(low + high));
    // A value no UTF-16 can hold (only where wchar_t has 32 bits).
    if (sizeof(wchar_t) == 4) {
        // One past U+10FFFF; a 16-bit wchar_t would cut it to 0.
        EXPECT_EQ(bad, Narrow(std::wstring(1, static_cast<wchar_t>(0x110000))));
    }
}

}  // namespace
