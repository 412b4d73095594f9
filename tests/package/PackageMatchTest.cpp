// Finding the package image for a device, the chooser's list, the short
// version and the package list text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExpectedPackage.h"
#include "package/PackageMatch.h"

namespace {

// 48 characters, the name of entry 21. It serves both as a version text reported by a device and
// as the name of an image, and it is longer than the 41 characters a match keeps.
const char kLongName[] = "QF5P.02.010.0000-20230609-140439-3700a7a4-master";

// A record as the identification leaves it, with recognisable image fields so
// that an untouched record can be told apart from a cleared one.
DeviceInfo Device(const char* salesCode, uint8_t identityByte4) {
    DeviceInfo d = EmptyDeviceInfo();
    d.productId = 11;
    // A code of 10 characters fills the field without a NUL.
    std::memcpy(d.salesCode, salesCode, std::min(std::strlen(salesCode), sizeof d.salesCode));
    // Only the RGB53EU rows turn on this byte: with major 1, 0x41 selects entry 21, while 0x40
    // stays with entry 20.
    d.identityBlock[4] = identityByte4;
    // These values differ from what a match writes, so a refused text that still changed the
    // index, version or name is noticed.
    d.imageIndex = -1;
    std::wcscpy(d.packageVersion, L"--.---");
    std::wcscpy(d.imageName, L"untouched");
    return d;
}

// The fields an image match may fill.
::testing::AssertionResult SameImageFields(const DeviceInfo& a, const DeviceInfo& b) {
    // Compares only the fields a match may write. The sales code, product and identity block are
    // left out, so a change to them would not show here.
    if (a.imageIndex == b.imageIndex && a.imageFound == b.imageFound &&
        std::wcscmp(a.packageVersion, b.packageVersion) == 0 &&
        std::wcscmp(a.imageName, b.imageName) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "image fields changed";
}

// index is a position in kExpectedPackage, so inserting or reordering images there means
// renumbering the rows. packageVersion is null for rows without an image, which is fine because
// the test returns before reading it.
struct MatchCase {
    const char* what;
    const char* version;
    const char* salesCode;
    uint8_t identityByte4;
    int index;               // -1: no image
    const wchar_t* packageVersion;
};

// The first four characters and the hardware variant must match an entry; the minor version need
// not. The sales code then settles the major version. RGB50EU and RGB51EU keep the device's major,
// and so does RGB53EU unless the identity byte is above 0x40. Other seven-character codes prefer
// major 2 but take major 1 where the package has nothing else, as RGC90EU does with entry 3. Codes
// of any other length follow the device.
const MatchCase kMatchCases[] = {
    {"line 1 variant A", "QF1A.01.047.0000", "", 0, 0, L"01.047"},
    {"older minor version still matches", "QF1A.01.012.0000", "RGB5", 0, 0, L"01.047"},
    {"hardware variant picks the entry", "QF1P.01.047.0002", "", 0, 8, L"01.047"},
    {"hardware variant 0001, short sales code", "QF1E.01.047.0001", "RGC9", 0, 3, L"01.047"},
    {"other 7-character code falls back to major 1", "QF1E.01.047.0001", "RGC90EU", 0, 3,
     L"01.047"},
    {"line 3 variant S", "QF3S.01.040.0000", "RGA90EU", 0, 15, L"01.051"},
    {"line 3 hardware variant 0003", "QF3E.01.051.0003", "", 0, 11, L"01.051"},
    {"line 4 variant W", "QF4W.01.070.0000", "", 0, 19, L"01.075"},
    {"RGB50EU on major 2", kLongName, "RGB50EU", 0, 21, L"02.010"},
    {"RGB50EU on major 1 stays", "QF5P.01.071.0000-", "RGB50EU", 0, 20, L"01.071"},
    {"RGB51EU on major 1 stays", "QF5P.01.071.0000-", "RGB51EU", 0x7F, 20, L"01.071"},
    {"RGB52EU on major 2", "QF5P.02.001.0000-", "RGB52EU", 0, 21, L"02.010"},
    {"RGB53EU with identity byte above 0x40", "QF5P.01.071.0000-", "RGB53EU", 0x41, 21, L"02.010"},
    {"RGB53EU with identity byte 0x40", "QF5P.01.071.0000-", "RGB53EU", 0x40, 20, L"01.071"},
    {"RGB53EU on major 2", "QF5P.02.010.0000-", "RGB53EU", 0, 21, L"02.010"},
    {"other 7-character code prefers major 2", "QF5P.01.071.0000-", "RGB54EU", 0, 21, L"02.010"},
    {"8-character code follows the device", "QF5P.01.071.0000-", "RGB50EUX", 0, 20, L"01.071"},
    {"unterminated 10-byte code follows the device", "QF5P.01.071.0000-", "RGB53EU123", 0x41, 20,
     L"01.071"},
    {"lower-case code is another code", "QF5P.01.071.0000-", "rgb50eu", 0, 21, L"02.010"},
    {"hardware variant 0003 has no image", "QF1A.01.047.0003", "", 0, -1, nullptr},
    {"unknown variant letter", "QF4X.01.075.0000", "", 0, -1, nullptr},
    {"unknown line", "QF9P.01.075.0000", "", 0, -1, nullptr},
    {"garbled text of full length",
     "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", "", 0, -1, nullptr},
    {"15 characters", "QF1A.01.047.000", "", 0, -1, nullptr},
    {"empty text", "", "", 0, -1, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase. Failures then show the label rather than raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

class MatchPackageImageTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPackageImageTest, FindsTheImageOrLeavesTheRecord) {
    const MatchCase& c = GetParam();
    DeviceInfo d = Device(c.salesCode, c.identityByte4);
    const DeviceInfo before = d;

    // The text sits in a buffer of exactly its length, so that a read past its
    // end shows under AddressSanitizer.
    const std::size_t length = std::strlen(c.version);
    std::vector<char> version(c.version, c.version + length + 1);

    const bool found = MatchPackageImage(version.data(), d);
    // A text without an image must leave the record as it was, not clear it: the index stays -1
    // and the name stays "untouched".
    if (c.index < 0) {
        EXPECT_FALSE(found);
        EXPECT_TRUE(SameImageFields(before, d));
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(c.index, d.imageIndex);
    EXPECT_EQ(1, d.imageFound);
    // This is the version of the package image, not of the device: a device on 01.012 gets 01.047
    // here.
    EXPECT_STREQ(c.packageVersion, d.packageVersion);
    const std::string name = kExpectedPackage[c.index].name;
    // The names are plain ASCII, so widening them character by character is enough. The cut at 41
    // only changes entry 21; the 16-character names pass whole.
    EXPECT_EQ(std::wstring(name.begin(), name.end()).substr(0, 41), d.imageName);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchPackageImageTest, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) {
                             std::string name = info.param.what;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(MatchPackageImage, CutsTheImageNameTo41Characters) {
    DeviceInfo d = Device("RGB50EU", 0);
    ASSERT_TRUE(MatchPackageImage(kLongName, d));
    EXPECT_STREQ(L"QF5P.02.010.0000-20230609-140439-3700a7a4", d.imageName);
}

// The buffer literal is written in two parts because "\001" in one piece would be read as a single
// octal escape, losing the NUL and the digits after it. The text the function sees is therefore
// four characters long. A null text is refused in the same way.
TEST(MatchPackageImage, NeverLooksPastTheEndOfTheText) {
    DeviceInfo d = Device("", 0);
    // Ends after "QF1A"; the rest of the buffer would match image 0.
    const char buffer[] = "QF1A\0" "01.047.0000";
    EXPECT_FALSE(MatchPackageImage(buffer, d));
    EXPECT_FALSE(MatchPackageImage(nullptr, d));
    EXPECT_EQ(-1, d.imageIndex);
}

struct ProductCase {
    uint16_t productId;
    std::vector<int> indices;
};

TEST(ListCompatibleImages, AppendsTheImagesOfEachProductInPackageOrder) {
    const ProductCase cases[] = {
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {7, {9, 10, 11, 12, 13, 14, 15}},
        {8, {19}},
        {9, {17, 18}},
        {10, {16}},
        {11, {20, 21}},
        {12, {20, 21}},
        {0, {}},
        {5, {}},
        {13, {}},
        {0xFFFF, {}},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE("product " + std::to_string(c.productId));
        wxArrayString names;
        wxArrayInt indices;
        // One entry is already in both arrays, to prove that the function appends rather than
        // replaces. The return value counts only the added images, so the sizes below are one
        // larger and the images start at k + 1.
        names.Add("kept");
        indices.Add(99);
        ASSERT_EQ(static_cast<int>(c.indices.size()),
                  ListCompatibleImages(c.productId, names, indices));
        // The sizes are asserted before the loop because it indexes both arrays.
        ASSERT_EQ(c.indices.size() + 1, indices.size());
        ASSERT_EQ(indices.size(), names.size());
        EXPECT_EQ("kept", names[0]);
        for (std::size_t k = 0; k < c.indices.size(); ++k) {
            EXPECT_EQ(c.indices[k], indices[k + 1]);
            EXPECT_EQ(wxString(kExpectedPackage[c.indices[k]].name), names[k + 1]);
        }
    }
}

// The result is characters 5 to 10 of the text, so 11 characters are the least that work:
// "QF1A.01.047" passes and "QF1A.01.04" gives the dashes, as do an empty and a null text.
TEST(ShortVersion, TakesMajorAndMinorOrMarksAShortText) {
    const struct {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {"QF1A.01.047.0000", L"01.047"},
        {kLongName, L"02.010"},
        {"QF1A.01.047", L"01.047"},
        {"QF1A.01.04", L"--.---"},
        {"", L"--.---"},
        {nullptr, L"--.---"},
    };
    for (const auto& c : cases) {
        wchar_t out[7];
        // Six characters and the NUL fill the buffer exactly. Filling it with '#' first means a
        // missing NUL cannot be hidden by a zero that was already there.
        std::wmemset(out, L'#', 7);
        ShortVersion(c.text, out);
        EXPECT_STREQ(c.expected, out) << (c.text ? c.text : "(null)");
    }
}

// What `update --all` skips: the major version counts before the minor; the
// variant letter and the hardware variant do not count; a text without
// digits there cannot be compared.
TEST(CompareFirmwareVersions, MajorThenMinorDigitsOnly) {
    // order is the device relative to the image: -1 older, 0 equal, 1 newer. 01.999 against 02.010
    // gives -1, because the minor is looked at only when the majors are equal.
    const struct {
        const char* device;
        const char* image;
        bool comparable;
        int order;
    } cases[] = {
        {"QF1A.01.040.0000", "QF1A.01.047.0000", true, -1},
        {"QF1A.01.047.0000", "QF1A.01.047.0000", true, 0},
        {"QF1P.01.047.0002", "QF1A.01.047.0000", true, 0},
        {"QF1A.01.050.0000", "QF1A.01.047.0000", true, 1},
        {"QF5P.01.999.0000", kLongName, true, -1},
        {"QF5P.02.010.0000", kLongName, true, 0},
        {"QF5P.03.000.0000", kLongName, true, 1},
        {"QF1A.01.047", "QF1A.01.047.0000", true, 0},
        {"QF1A.01.04", "QF1A.01.047.0000", false, 0},
        {"QF1A.0x.047.0000", "QF1A.01.047.0000", false, 0},
        {"----.--.---.----", "QF1A.01.047.0000", false, 0},
        {"", "QF1A.01.047.0000", false, 0},
        {nullptr, "QF1A.01.047.0000", false, 0},
        {"QF1A.01.047.0000", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        // 42 is no possible result, so finding it afterwards proves that order is left alone when
        // the texts cannot be compared.
        int order = 42;
        EXPECT_EQ(c.comparable, CompareFirmwareVersions(c.device, c.image, order))
            << (c.device ? c.device : "(null)");
        EXPECT_EQ(c.comparable ? c.order : 42, order) << (c.device ? c.device : "(null)");
    }
}

// Unlike the automatic match, which cuts the name to 41 characters, a chosen image keeps all 48.
// Valid indices run from 0 to 21; -1 and 22 are the nearest values outside, and both must leave
// the image fields unchanged.
TEST(ApplyChosenImage, StoresIndexAndTheWholeName) {
    DeviceInfo d = Device("", 0);
    ASSERT_TRUE(ApplyChosenImage(d, 21));
    EXPECT_EQ(21, d.imageIndex);
    EXPECT_STREQ(L"QF5P.02.010.0000-20230609-140439-3700a7a4-master", d.imageName);
    EXPECT_EQ(&kFirmwarePackage[21], PackageImage(21));

    const DeviceInfo before = d;
    EXPECT_FALSE(ApplyChosenImage(d, -1));
    EXPECT_FALSE(ApplyChosenImage(d, 22));
    EXPECT_TRUE(SameImageFields(before, d));
    EXPECT_EQ(nullptr, PackageImage(-1));
    EXPECT_EQ(nullptr, PackageImage(22));
}

TEST(FirmwaresMessageText, ListsEveryImageUnderTheHeading) {
    // Each name brings its own leading line feed and tab, so a blank line follows the heading and
    // the text ends without a line feed.
    std::string expected = "\n\nFirmwares included in package:\n";
    for (const ExpectedImage& image : kExpectedPackage)
        expected += std::string("\n\t") + image.name;
    EXPECT_EQ(wxString(expected), FirmwaresMessageText());
}

}  // namespace
