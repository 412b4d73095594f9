// Which ids each model reports, and how many elements, against the ids the
// program's catalogues ignore (the complement of what the device must send).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "EmulatorTestSupport.h"
#include "drivers/Messages.h"

namespace emutest {
namespace {

using Ids = std::set<int>;

// Both ends belong to the set: Range(147, 150) gives four ids, and a from above to gives none.
Ids Range(int from, int to) {
    Ids ids;
    for (int id = from; id <= to; ++id) ids.insert(id);
    return ids;
}

Ids Join(std::initializer_list<Ids> parts) {
    Ids out;
    for (const Ids& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// Ids of the read ranges (3 to 60, 120 to 203) the program ignores, per model.
Ids Ignored(uint16_t product) {
    const Ids kvd04 = Join({{47, 60, 5, 22, 23, 48, 125, 126, 127, 130, 132, 139, 145, 155, 160},
                            Range(147, 150), Range(172, 203)});
    switch (product) {
    case 4:  // 130 is taken and dropped by the program; the device has no such setting
        // With 155 to 203 ignored, the highest id this model reports is 154.
        return Join({{47, 60, 125, 126, 127, 130, 132}, Range(147, 150), Range(155, 203)});
    case 7:
        return Join({{47, 60, 5, 22, 23, 48, 125, 126, 127, 130, 132, 139, 145, 155, 160, 164},
                     Range(147, 150), Range(166, 203)});
    case 8: case 10: return kvd04;
    // Takes the set of products 8 and 10 and adds what this model lacks; 172 to 203 are then in
    // both parts, which the union absorbs.
    case 9: return Join({kvd04, {164, 168, 169}, Range(171, 203)});
    default: {
        Ids ids = Join({{47,  60,  5,   22,  23,  48,  125, 126, 130, 132,
                         139, 145, 155, 160, 175, 176, 183, 190, 202, 203},
                        Range(147, 150)});
        // Product 12, the other model that reaches this branch, does report 168, 169 and 171.
        if (product == 11) ids.insert({168, 169, 171});
        return ids;
    }
    }
}

// Ids missing from the map are scalars, answered by one message without an element byte.
std::map<int, int> ElementCounts(uint16_t product) {
    switch (product) {
    case 4: return {{24, 10}, {28, 5}, {58, 4}, {59, 16}, {144, 4}};
    case 7: return {{24, 10}, {28, 5}, {58, 4}, {59, 16}, {144, 4}, {156, 3}, {157, 6}};
    // 58 is listed although its count is 1, because being in the map also makes the test demand
    // the element byte.
    case 8: case 10: return {{24, 10}, {28, 5}, {58, 1}, {59, 16}, {144, 4}, {156, 4}, {157, 7}};
    case 9: return {{24, 10}, {28, 5}, {58, 4}, {59, 16}, {144, 4}, {156, 4}, {157, 6}};
    case 11:
        return {{24, 10}, {28, 5},  {58, 4},  {59, 16}, {144, 4}, {156, 4},
                {157, 6}, {172, 4}, {173, 4}, {181, 6}, {187, 6}};
    default:
        return {{24, 10}, {28, 5},  {58, 4},  {59, 16}, {144, 4}, {156, 4},
                {157, 7}, {172, 4}, {173, 4}, {181, 2}, {187, 7}};
    }
}

class CatalogueSets : public ::testing::TestWithParam<uint16_t> {};

TEST_P(CatalogueSets, ReportsExactlyTheIdsTheProgramKeepsWithTheirElementCounts) {
    const uint16_t product = GetParam();
    Device d(product);
    // Reads are answered only within a session; without this even the kept ids would give no
    // message.
    d.OpenSession();
    const Ids ignored = Ignored(product);
    const std::map<int, int> counts = ElementCounts(product);
    const Ids read = Join({Range(msg::kReadRanges[0].first, msg::kReadRanges[0].last),
                           Range(msg::kReadRanges[1].first, msg::kReadRanges[1].last)});
    for (int id : read) {
        std::vector<Bytes> answers = d.Talk({3, static_cast<uint8_t>(id)});
        // Being ignored comes first, then the element count, then 1 for a scalar: on product 4, id
        // 47 expects 0 answers, 24 expects 10 and 6 expects 1.
        size_t expected = ignored.count(id) ? 0 : counts.count(id) ? counts.at(id) : 1;
        EXPECT_EQ(answers.size(), expected) << "id " << id;
        for (size_t e = 0; e < answers.size(); ++e) {
            // Stops the test before the indexing below could run past a short message.
            ASSERT_GE(answers[e].size(), counts.count(id) ? 3u : 2u);
            EXPECT_EQ(answers[e][0], id);
            if (counts.count(id)) {
                // Elements must arrive in order, from 0 upwards.
                EXPECT_EQ(answers[e][1], e) << "id " << id;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, CatalogueSets, ::testing::ValuesIn(kProducts));

}  // namespace
}  // namespace emutest
