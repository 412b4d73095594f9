// A device with random settings is read by the program (every id of the read
// ranges), updated to a blank store, and written back: the settings must come
// back unchanged, except what the program keeps but does not write back.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "ProgramRules.h"

namespace emutest {
namespace {

std::vector<uint8_t> ReadRange() {
    std::vector<uint8_t> ids;
    for (int id = 3; id <= 60; ++id) ids.push_back(static_cast<uint8_t>(id));
    for (int id = 120; id <= 203; ++id) ids.push_back(static_cast<uint8_t>(id));
    return ids;
}

class RoundTrip : public ::testing::TestWithParam<uint16_t> {};

TEST_P(RoundTrip, SeededSettingsSurviveReadAndWriteBack) {
    const uint16_t product = GetParam();
    for (uint32_t seed : {1u, 2u, 3u, 42u, 4711u, 99999u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Device before(product), after(product);
        before.firmware->SeedSettings(seed);
        before.OpenSession();
        after.OpenSession();
        for (uint8_t id : ReadRange()) {
            for (const Bytes& answer : before.Talk({3, id})) {
                WriteBack back = ProgramWriteBack(product, answer);
                ASSERT_TRUE(back.error.empty()) << "answer to " << int(id) << ": " << back.error;
                if (back.written) {
                    EXPECT_TRUE(after.Talk(back.message).empty());
                }
            }
        }
        EXPECT_EQ(after.firmware->Refused(), nlohmann::json::array());

        nlohmann::json expected = before.firmware->DumpSettings();
        nlohmann::json blank = Device(product).firmware->DumpSettings();
        for (uint8_t id : KeptNotWritten(product))
            expected[std::to_string(id)] = blank[std::to_string(id)];
        nlohmann::json got = after.firmware->DumpSettings();
        for (auto& [key, value] : expected.items())
            EXPECT_EQ(got[key], value) << "parameter " << key;
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, RoundTrip, ::testing::ValuesIn(kProducts));

}  // namespace
}  // namespace emutest
