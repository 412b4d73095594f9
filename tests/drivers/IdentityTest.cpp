// The identity texts and capabilities derived from the device's identity
// messages (pure functions).
#include <gtest/gtest.h>

#include <cstring>

#include "DriverTestSupport.h"
#include "drivers/Identity.h"

namespace {

using namespace identity;

// An identity block with the given hardware code character and bytes.
Bytes Block(uint8_t code, char b6 = '0', char b7 = '0', char b10 = '0', char b11 = '0',
            char b13 = '0') {
    // 5 + 19 bytes make the full 24-byte block. A test names just the bytes that differ from the
    // '0' fill.
    Bytes b = Txt("ABCD0") + Rep(19, '0');
    b[5] = code;
    b[6] = uint8_t(b6);
    b[7] = uint8_t(b7);
    b[10] = uint8_t(b10);
    b[11] = uint8_t(b11);
    b[13] = uint8_t(b13);
    return b;
}

TEST(HardwareCode, TwentyNineCodesAndTheirMasks) {
    // The string holds 28 codes, and 0xFF, checked after the loop, is the twenty-ninth. Code and
    // mask are matched by position, so a new code needs its mask at the same index: 'A' is at
    // index 9, which gives 20.
    const char* codes = "123456789ABCDEFGHIJKLMNOPQRS";
    const int masks[] = {21, 23, 20, 22, 23, 31, 23, 31, 29, 20, 28, 29, 21, 21,
                         23, 20, 22, 23, 31, 29, 20, 28, 29, 21, 21, 7,  15, 30};
    for (int i = 0; codes[i]; ++i)
        EXPECT_EQ(HardwareMask(Block(uint8_t(codes[i])).data()), masks[i]) << codes[i];
    // An unprogrammed code byte counts as having all five mask bits, whereas an unknown character
    // has none. Case matters: 'a' gives 0 although 'A' gives 20.
    EXPECT_EQ(HardwareMask(Block(0xFF).data()), 31);
    for (uint8_t unknown : {uint8_t('0'), uint8_t('T'), uint8_t('a'), uint8_t(0)})
        EXPECT_EQ(HardwareMask(Block(unknown).data()), 0) << int(unknown);
}

TEST(HardwareCode, FeatureRules) {
    struct Case {
        // After the code, the arguments of Block are bytes 6, 7, 10, 11 and 13, so Block('R', '0',
        // '0', '2') puts '2' in byte 10.
        Bytes block;
        int feature;
        // Most rules need a mask bit as well as a block byte. With 'A' in byte 7, feature 2 is on
        // for code '2' (mask 23, binary 10111) but off for '1' (mask 21, binary 10101), which
        // lacks bit 1. Feature 3 likewise separates 'R' (15) from 'Q' (7) by bit 3.
        bool expected;
    } cases[] = {
        {Block('1', '1'), 0, true},        {Block('1', '0'), 0, false},
        {Block('3', '1'), 0, false},       // mask 20: no GPS
        {Block('3'), 1, true},             {Block('Q'), 1, true},  {Block('R'), 1, true},
        {Block('2', '0', 'A'), 2, true},   {Block('1', '0', 'A'), 2, false},
        {Block('R', '0', '0', '0', '1'), 3, true},  {Block('Q', '0', '0', '0', '1'), 3, false},
        {Block('R', '0', '0', '2'), 4, true},  {Block('R', '0', '0', '3'), 4, true},
        {Block('R', '0', '0', '1'), 4, false}, {Block('T', '1', 'A', '2', '1'), 4, false},
        {Block('T'), 5, true},             {Block('T'), 7, false}, {Block('T'), -1, false},
        // No hardware code has mask bit 7: feature 6 is never true with a block.
        {Block(0xFF, '0', '0', '0', '0', '1'), 6, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Feature(c.feature, c.block.data(), true), c.expected)
            << "feature " << c.feature << " code " << c.block[5];
}

TEST(VersionText, FirstAndSecondForms) {
    char text[kVersionTextSize];
    const Bytes six = VersionMessage("QF1A.01.047.0000", "x");
    EXPECT_TRUE(ParseVersionFirstForm(six.data(), int(six.size()), text));
    EXPECT_STREQ(text, "QF1A.01.047.0000");

    // A message too short for field 5 still counts as complete, and the text then ends with the
    // dash.
    EXPECT_TRUE(ParseVersionSecondForm(six.data(), int(six.size()), text).complete);
    EXPECT_STREQ(text, "QF1A.01.047.0000-");  // 29 bytes: field 5 not read
    // The added zeros bring no text of their own; only the greater length makes the parser read
    // field 5.
    const Bytes longer = six + Rep(30, 0);     // 59 bytes
    EXPECT_TRUE(ParseVersionSecondForm(longer.data(), int(longer.size()), text).complete);
    EXPECT_STREQ(text, "QF1A.01.047.0000-x");

    // Four fields only: field 4 is missing.
    const Bytes four = Bytes{0} + Txt("a") + Bytes{0, 'b', 0, 'c', 0, 'd', 0};
    // Fields count from 0, so a to d are fields 0 to 3, and the nine bytes end just where field 4
    // would start.
    EXPECT_FALSE(ParseVersionFirstForm(four.data(), int(four.size()), text));
    EXPECT_FALSE(ParseVersionSecondForm(four.data(), int(four.size()), text).field4);

    // Field 4 not terminated within the message: what was copied stays.
    const Bytes cut = Bytes{0, 'a', 0, 'b', 0, 'c', 0, 'd', 0} + Txt("QF1A.0");
    EXPECT_FALSE(ParseVersionFirstForm(cut.data(), int(cut.size()), text));
    // A false result doesn't mean that the buffer is untouched, so a caller must not show it after
    // a failure.
    EXPECT_STREQ(text, "QF1A.0");

    // A long field 5 that never ends: field 4 found, text incomplete.
    const Bytes open5 = VersionMessage("QF5P.02.010.0000", "") ;
    // Without its last byte the message has no zero to end field 5, and the z characters added
    // next run on as part of it.
    Bytes unterminated(open5.begin(), open5.end() - 1);
    unterminated = unterminated + Rep(300, 'z');
    VersionParse r = ParseVersionSecondForm(unterminated.data(), int(unterminated.size()), text);
    EXPECT_TRUE(r.field4);
    EXPECT_FALSE(r.complete);
    // The length stays below the buffer size because the closing zero needs a place too, however
    // long field 5 is.
    EXPECT_LT(std::strlen(text), size_t(kVersionTextSize));

    // Field 4 beyond the 201 scanned bytes.
    const Bytes beyond = Bytes{0} + Rep(210, 'p') + Bytes{0, 'b', 0, 'c', 0, 'd', 0} + Txt("V") +
                         Bytes{0};
    // Field 0 takes bytes 1 to 210, so the zeros after it start at byte 211 and field 4 at byte
    // 218.
    EXPECT_FALSE(ParseVersionFirstForm(beyond.data(), int(beyond.size()), text));

    // The letter is the character at index 3. "QF1" ends before it, which gives 0.
    EXPECT_EQ(VariantLetter("QF1N.01"), 'N');
    EXPECT_EQ(VariantLetter("QF1"), 0);
}

TEST(SerialText, FirstAndSecondForms) {
    Bytes block = Txt("ABCDEF") + Txt("ghijklmn") + Txt("opqrstuvwx");
    // Both forms give 14 characters and skip bytes 6 to 13. The first joins bytes 0-5 and 16-23;
    // the second joins bytes 0-5, 14-15 and 18-23.
    EXPECT_EQ(SerialFirstForm(block.data()), "ABCDEFqrstuvwx");
    EXPECT_EQ(SerialSecondForm(block.data()), "ABCDEFopstuvwx");
}

TEST(DeviceTexts, ImeiGsmAndGps) {
    const Bytes imei = Bytes{63} + Txt("35693803564380912");  // 17 digits
    // At most 16 digits are shown, so the 17th is dropped. A zero byte ends the text earlier, as
    // the next case shows.
    EXPECT_EQ(ImeiText(imei.data(), int(imei.size())), "3569380356438091");
    const Bytes shortImei = Bytes{63} + Txt("1234") + Bytes{0} + Txt("99");
    EXPECT_EQ(ImeiText(shortImei.data(), int(shortImei.size())), "1234");

    const Bytes gsm = Bytes{64} + Txt("REVISION 01.002REVISION") + Bytes{0};
    // Cutting comes before replacing: the first 20 characters end in "REVIS", which is no longer
    // the whole word and stays. With a limit of 49 all 23 characters fit, and both words are
    // shortened.
    EXPECT_EQ(GsmText(gsm.data(), int(gsm.size()), 20), "Rev  01.002REVIS");
    EXPECT_EQ(GsmText(gsm.data(), int(gsm.size()), 49), "Rev  01.002Rev ");

    // GPS text from byte 2; "GSD4" anywhere in bytes 1 to 20 moves it to byte 4.
    const Bytes gps = Bytes{65, 'x'} + Txt("ab") + Txt("GSD4e_4.1.2-P1xxxxxxxxxx");
    EXPECT_EQ(GpsText(gps.data(), int(gps.size()), false), "abGSD4e_4.1.2-P1xxxx");
    EXPECT_EQ(GpsText(gps.data(), int(gps.size()), true), "GSD4e_4.1.2-P1xxxxxx");
    const Bytes late = Bytes{65} + Txt("12345678GSD4zzzzzzzzzzzzzzzz");  // "GSD4" at byte 9
    // The start moves to byte 4 and not to the place where "GSD4" was found, so "45678" still
    // stands before it.
    EXPECT_EQ(GpsText(late.data(), int(late.size()), true), "45678GSD4zzzzzzzzzzz");
    const Bytes tooLate = Bytes{65} + Rep(20, '1') + Txt("GSD4");  // starts at byte 21
    // The search misses "GSD4", so the text starts at byte 2: bytes 2 to 20 are nineteen '1's, and
    // byte 21 adds the 'G' as the twentieth character.
    EXPECT_EQ(GpsText(tooLate.data(), int(tooLate.size()), true), std::string(19, '1') + "G");
    const Bytes tiny = {65};
    EXPECT_EQ(GpsText(tiny.data(), 1, true), "");
}

// A radio-module record with the given name and version text.
Bytes Record(const std::string& name, const std::string& version) {
    Bytes r = Rep(23, 0);
    std::memcpy(&r[2], name.data(), std::min<size_t>(name.size(), 6));
    // The name has bytes 2 to 7 and the version bytes 8 to 14. The limits of 6 and 7 keep each
    // text in its own field, and the zero fill ends a shorter one.
    std::memcpy(&r[8], version.data(), std::min<size_t>(version.size(), 7));
    return r;
}

TEST(RadioModuleText, ByCodeKindAndVersion) {
    struct Case {
        // A module is reported only if the code's mask has bit 3 (value 8): 'S' with 30 has it,
        // '1' with 21 and the unknown 'T' with 0 don't.
        uint8_t code;
        char kind;
        const char* name;
        // For kinds '2' and '3' the third character decides: '.' gives WB1R, 'O' gives WB1O, 'A'
        // gives WB1R with a final 1, and 'X' or an empty text gives question marks.
        const char* version;
        const char* expected;
    } cases[] = {
        {'R', '2', "", "01.047", "WB1R.01.047.0000"},
        {'R', '2', "", "01O047", "WB1O.01.047.0000"},
        {'R', '2', "", "01A047", "WB1R.01.047.0001"},
        {'R', '3', "", "10.5", "WB1R.  10.5.0000"},  // right-aligned in six columns
        {'S', '2', "", "01X047", "WB1?.??.???.0000"},
        {'S', '2', "", "", "WB1?.??.???.0000"},
        {'8', '0', "ORBA12", "3.4", "ORBA12.3.4"},
        {'8', '0', "XRBA", "3.4", "ORBA.1.0.0"},
        {'9', '1', "", "", "Undefined version"},
        {'R', '5', "", "01A047", "Unknown module"},
        {'1', '2', "", "01.047", "No module"},
        {0xFF, '2', "", "01.047", "No module"},
        {'T', '2', "", "01.047", "No module"},
    };
    for (const Case& c : cases) {
        const Bytes b = Block(c.code, '0', '0', c.kind);
        const Bytes r = Record(c.name, c.version);
        EXPECT_EQ(RadioModuleText(b.data(), r.data()), c.expected)
            << c.code << " " << c.kind << " " << c.version;
    }
    // Every code with mask bit 3 builds a text, apart from the unprogrammed one.
    for (const char* p = "123456789ABCDEFGHIJKLMNOPQRS"; *p; ++p) {
        const Bytes b = Block(uint8_t(*p), '0', '0', '1');
        const bool module = (HardwareMask(b.data()) & 8) != 0;
        // The record is empty, so only the presence of a module is compared, not its text.
        EXPECT_EQ(RadioModuleText(b.data(), Record("", "").data()) != "No module", module) << *p;
    }
}

TEST(RadioVersionText, SixBytesAfterTheId) {
    wxString text;
    const Bytes m = Bytes{131} + Txt("123456");
    // The six characters go in as pairs: "12" after the T, "34" after the minus sign, and "5" and
    // "6" around the dot. With the id that takes 7 bytes, so a length of 6 is refused below.
    ASSERT_TRUE(RadioVersionText(m.data(), int(m.size()), text));
    EXPECT_EQ(text, "T12,-34,v5.6");
    EXPECT_FALSE(RadioVersionText(m.data(), 6, text));
}

TEST(SalesCode, OnlyTheSalesCodeRecordIsTaken) {
    struct Case {
        // Seven header bytes and eight characters make 15 bytes, the least that is accepted; what
        // follows is ignored. Apart from the short one, each refused message differs from the
        // accepted header in a single byte.
        Bytes message;
        const char* expected;  // null: ignored
    } cases[] = {
        {Bytes{80, 12, 0, 11, 1, 2, 8} + Txt("RGB53EU1") + Txt("tail"), "RGB53EU1"},
        {Bytes{80, 12, 0, 11, 1, 2, 8} + Txt("RGB53EU"), nullptr},  // one byte short
        {Bytes{80, 13, 0, 11, 1, 2, 8} + Txt("RGB53EU1"), nullptr},
        {Bytes{80, 12, 1, 11, 1, 2, 8} + Txt("RGB53EU1"), nullptr},  // item 267
        {Bytes{80, 12, 0, 11, 2, 2, 8} + Txt("RGB53EU1"), nullptr},
        {Bytes{80, 12, 0, 11, 1, 3, 8} + Txt("RGB53EU1"), nullptr},
        {Bytes{80, 12, 0, 11, 1, 2, 9} + Txt("RGB53EU1"), nullptr},
    };
    for (const Case& c : cases) {
        // The starting text shows that a refused message leaves the caller's buffer as it was.
        char code[kSalesCodeSize] = "before";
        const bool taken = ParseSalesCode(c.message.data(), int(c.message.size()), code);
        EXPECT_EQ(taken, c.expected != nullptr);
        EXPECT_STREQ(code, c.expected ? c.expected : "before");
    }
}

}  // namespace
