// The settings store as JSON: shape, loading, errors, seeds.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"

namespace emutest {
namespace {

// Checks the JSON form of the store by dumping, loading, seeding and blanking emulated devices and
// comparing whole dumps. Keys are parameter ids as decimal text. A load either replaces the whole
// store or fails with an error text and changes nothing.
TEST(SettingsJson, DumpShowsNumbersHexTextsFieldListsAndElementLists) {
    Device d(8);
    nlohmann::json s = d.firmware->DumpSettings();
    EXPECT_EQ(s["6"], 0);
    // Two hex digits per byte, so 32 digits are 16 bytes; the 80 digits of each element of 24 are
    // 40 bytes.
    EXPECT_EQ(s["3"], std::string(32, '0'));
    ASSERT_TRUE(s["24"].is_array());
    EXPECT_EQ(s["24"].size(), 10u);
    EXPECT_EQ(s["24"][9], std::string(80, '0'));
    EXPECT_EQ(s["164"], nlohmann::json::parse("[0,0,0,0,0,0,0,0]"));
    // An element with several fields is itself a list: here 25 bytes as hex, then a number.
    EXPECT_EQ(s["59"][0], nlohmann::json::parse("[\"" + std::string(50, '0') + "\",0]"));
}

TEST(SettingsJson, LoadOfADumpGivesTheSameStoreForEveryModel) {
    for (uint16_t product : kProducts) {
        SCOPED_TRACE(product);
        Device a(product), b(product);
        // The seed differs per model, for example 4 * 31 = 124 for product 4. Device b stays
        // unseeded, so equal dumps mean the load carried every value that differs from blank.
        a.firmware->SeedSettings(product * 31);
        std::string error;
        ASSERT_TRUE(b.firmware->LoadSettings(a.firmware->DumpSettings(), error)) << error;
        EXPECT_EQ(b.firmware->DumpSettings(), a.firmware->DumpSettings());
    }
}

TEST(SettingsJson, LoadReplacesTheStoreAndBlanksWhatItDoesNotName) {
    Device d(4);
    d.firmware->SeedSettings(3);
    std::string error;
    ASSERT_TRUE(d.firmware->LoadSettings({{"6", 0x1234}, {"3", "41420000000000000000000000000000"}},
                                         error));
    nlohmann::json s = d.firmware->DumpSettings();
    EXPECT_EQ(s["6"], 0x1234);
    EXPECT_EQ(s["3"], "41420000000000000000000000000000");
    // Seeded above but not named in the load, so it must be back at zero.
    EXPECT_EQ(s["4"], 0);
    d.OpenSession();
    // The loaded text also reaches the wire: the id, then 0x41 and 0x42 as 'A' and 'B', then 14
    // zeros to fill the 16 bytes.
    EXPECT_EQ(d.Talk({3, 3}), std::vector<Bytes>{Cat({{3, 'A', 'B'}, Fill(0, 14)})});
}

TEST(SettingsJson, LoadRefusesWhatDoesNotFitAndKeepsTheStore) {
    // Most entries break one rule each. 65536 is one above the largest 16-bit value, and the text
    // ending in "g" has the right 32 characters, so only its last digit can be refused.
    const nlohmann::json bad[] = {
        nlohmann::json::array(),
        {{"5", 1}},                     // product 7 has no parameter 5
        {{"x", 1}},
        {{"6", 65536}},                 // LE16
        {{"6", -1}},
        {{"6", "0102"}},
        {{"3", "4142"}},                // 16 bytes expected
        {{"3", std::string(31, '0') + "g"}},
        {{"24", nlohmann::json::array()}},
        {{"157", {{1, 2, 3}}}},         // 6 elements expected
        {{"159", 3}},                   // four fields
    };
    for (const nlohmann::json& j : bad) {
        SCOPED_TRACE(j.dump());
        // A fresh seeded device for each case, so a partly applied load would show against the
        // dump taken before it.
        Device d(7);
        d.firmware->SeedSettings(9);
        nlohmann::json before = d.firmware->DumpSettings();
        std::string error;
        EXPECT_FALSE(d.firmware->LoadSettings(j, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(d.firmware->DumpSettings(), before);
    }
}

TEST(SettingsJson, SeedsAreRepeatableAndBlankIsZero) {
    Device a(11), b(11);
    a.firmware->SeedSettings(7);
    b.firmware->SeedSettings(7);
    EXPECT_EQ(a.firmware->DumpSettings(), b.firmware->DumpSettings());
    b.firmware->SeedSettings(8);
    EXPECT_NE(a.firmware->DumpSettings(), b.firmware->DumpSettings());
    a.firmware->BlankSettings();
    EXPECT_EQ(a.firmware->DumpSettings(), Device(11).firmware->DumpSettings());
}

}  // namespace
}  // namespace emutest
