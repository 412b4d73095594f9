// The identity messages the devices send on request.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"

namespace emutest {
namespace {

// The NUL-terminated fields of message 0 (after its id).
std::vector<std::string> Fields(const Bytes& m) {
    std::vector<std::string> fields;
    std::string current;
    // Starts behind the id. Two NULs in a row give an empty field, which is kept unless only empty
    // ones follow.
    for (size_t i = 1; i < m.size(); ++i) {
        if (m[i]) {
            current += static_cast<char>(m[i]);
            continue;
        }
        fields.push_back(current);
        current.clear();
    }
    if (!current.empty()) fields.push_back(current);  // unterminated: shown anyway
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    return fields;
}

Bytes Ask(uint16_t product, const FirmwareIdentity& id, const Bytes& request) {
    Device d(product, id);
    std::vector<Bytes> answers = d.Talk(request);  // identity needs no session
    // No answer and several answers both come back as empty bytes, so a comparison with expected
    // bytes fails for either.
    return answers.size() == 1 ? answers[0] : Bytes{};
}

// The text is divided at its first hyphen, and later hyphens stay in the sixth field. Without a
// hyphen there are five fields and the message stays within 55 bytes.
TEST(Identity, VersionMessageCarriesTheSuffixOnlyWhenLong) {
    FirmwareIdentity id;
    id.versionText = "QF5P.01.071.0000";
    Bytes shortForm = Ask(11, id, {13});
    EXPECT_LE(shortForm.size(), 55u);
    EXPECT_EQ(Fields(shortForm),
              (std::vector<std::string>{"a", "b", "c", "d", "QF5P.01.071.0000"}));

    id.versionText = "QF5P.02.010.0000-20230609-140439-3700a7a4-master";
    Bytes longForm = Ask(11, id, {13});
    EXPECT_GT(longForm.size(), 55u);
    EXPECT_EQ(Fields(longForm), (std::vector<std::string>{"a", "b", "c", "d", "QF5P.02.010.0000",
                                                          "20230609-140439-3700a7a4-master"}));
    // A short suffix still makes a message longer than 55 bytes.
    id.versionText = "QF1A.01.047.0000-x";
    Bytes padded = Ask(4, id, {13});
    EXPECT_GT(padded.size(), 55u);
    EXPECT_EQ(Fields(padded).at(5), "x");
}

TEST(Identity, BlockImeiAndSalesCode) {
    FirmwareIdentity id;
    for (int i = 0; i < 24; ++i) id.identityBlock[i] = static_cast<uint8_t>('A' + i);
    id.salesCode = "RGB50EU";
    EXPECT_EQ(Ask(12, id, {19}), Cat({{61}, Seq('A', 24)}));
    // The 8 is the size of the text behind it: seven characters and the NUL.
    EXPECT_EQ(Ask(12, id, {0x20, 0x0F, 0x01, 0x02}),
              Cat({{80, 12, 0, 11, 1, 2, 8}, Text("RGB50EU"), {0}}));
    EXPECT_EQ(Ask(12, id, {14}), Cat({{63}, Text("356938035643809"), {0}}));
    // The 15-digit number above is followed by a NUL; these 17 characters go out without one.
    id.imei = "12345678901234567";
    EXPECT_EQ(Ask(4, id, {14}), Cat({{63}, Text("12345678901234567")}));
    id.salesCode.clear();
    EXPECT_TRUE(Ask(12, id, {0x20, 0x0F, 0x01, 0x02}).empty());
}

TEST(Identity, ModuleVersionsFollowEachFamilysOffsets) {
    FirmwareIdentity id;
    id.gsmVersion = "REVISION 01.002";
    id.gpsVersion = "GSD4e_4.1.2-P1";
    const Bytes gps = Text("GSD4e_4.1.2-P1");
    struct Case {
        uint16_t product;
        Bytes request;
        Bytes expected;
    };
    // Padding brings the answers to a fixed size: 14 + 10 bytes behind a start of four and 14 + 12
    // behind a start of two both make 28. For request 15 the size differs, 27 bytes on product 4
    // and 51 on product 11.
    const Case cases[] = {
        {4, {15}, Cat({{64}, Text("REVISION 01.002"), Fill(0, 11)})},
        {11, {15}, Cat({{64}, Text("REVISION 01.002"), Fill(0, 35)})},
        // The product-4 device places a GSD4 receiver's text at byte 4.
        {4, {16}, Cat({{65, 0, 0, 0}, gps, Fill(0, 10)})},
        {7, {16}, Cat({{65, 0}, gps, Fill(0, 12)})},
        {8, {16}, Cat({{65, 0}, gps, Fill(0, 12)})},
        {12, {16}, Cat({{65, 0}, gps, Fill(0, 12)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(Ask(c.product, id, c.request), c.expected);
    }
    id.gpsVersion = "SIRF 3";
    // With this text product 4 starts at byte 2 like the other models, so its offset depends on
    // the receiver's text too.
    EXPECT_EQ(Ask(4, id, {16}), Cat({{65, 0}, Text("SIRF 3"), Fill(0, 20)}));
    id.gpsVersion.clear();
    // An empty version is sent as 26 bytes 0xFF, not as zeros.
    EXPECT_EQ(Ask(11, id, {16}), Cat({{65, 0}, Fill(0xFF, 26)}));
}

TEST(Identity, RadioRecordFollowsTheRadioKind) {
    FirmwareIdentity id;
    // The character at index 10 of the block selects the radio: '2' gives WB1R, '0' gives ORBA.
    id.identityBlock[10] = '2';
    Bytes m = Ask(8, id, {43});
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ(Bytes(m.begin() + 3, m.begin() + 7), Text("WB1R"));
    EXPECT_EQ(Bytes(m.begin() + 9, m.begin() + 16), Cat({Text("01.047"), {0}}));
    id.identityBlock[10] = '0';
    m = Ask(8, id, {43});
    // The two bytes behind the four-letter name must be 0 as well.
    EXPECT_EQ(Bytes(m.begin() + 3, m.begin() + 9), Cat({Text("ORBA"), {0, 0}}));
}

}  // namespace
}  // namespace emutest
