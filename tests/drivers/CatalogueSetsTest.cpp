// Which ids each model stores, writes back and treats as arrays, checked over
// all 256 ids against the model's lists.
#include <gtest/gtest.h>

#include <set>

#include "DriverTestSupport.h"

namespace {

using Ids = std::set<int>;
using ::operator+;

// Both ends belong to the range: Range(25, 27) is 25, 26 and 27.
Ids Range(int first, int last) {
    Ids s;
    for (int id = first; id <= last; ++id) s.insert(id);
    return s;
}
// Union of two id sets; an id in both appears once. Declaring this here hides the global operator+
// for Bytes inside this namespace, so the using declaration above is needed for the byte patterns
// below.
Ids operator+(Ids a, const Ids& b) {
    a.insert(b.begin(), b.end());
    return a;
}
// Ids of b that are not in a are ignored. Minus and plus bind equally and run from left to right,
// so in a longer expression an id removed early can be added again later.
Ids operator-(Ids a, const Ids& b) {
    for (int id : b) a.erase(id);
    return a;
}

// The messages that carry no setting.
const Ids kNotSettings = {0, 61, 63, 64, 65, 71, 76, 77, 79, 80};

// True when some answer of this id changes the store or the pending set.
bool Stores(Model m, int id) {
    // One pattern would not reach every id. A leading 0 is needed for array 58 of kvd04, which has
    // element 0 only, and the 7 is a count that 187 takes on both kvd05 models. The 200 bytes
    // exceed the longest value in use, the 86 bytes of 144.
    const Bytes patterns[] = {Rep(200, 1), Bytes{0} + Rep(199, 1), Bytes{2} + Rep(199, 1),
                              Bytes{0, 7} + Rep(198, 1)};
    for (const Bytes& p : patterns) {
        // A new driver for each pattern, since an answer to 181 would fix its count for the
        // patterns after it.
        auto d = MakeDriver(m);
        const Bytes before = d->Store().Bytes();
        Feed(*d, Bytes{uint8_t(id)} + p);
        if (d->PendingCount() != 0 || d->Store().Bytes() != before) return true;
    }
    return false;
}

// Stored ids per model, as the catalogue tables list them.
const Ids kKvd01Scalars =
    Ids{5, 7, 9, 10, 11, 15, 16, 18, 19, 20, 21, 22, 23, 29, 31, 33, 35, 36, 37, 40, 42,
        43, 44, 54, 57, 120, 121, 122, 123, 124, 128, 129, 133, 141, 142} +
    Ids{143} + Ids{6, 12, 13, 17, 30, 38, 39, 41, 48, 140} + Ids{152} +
    Ids{4, 52, 53, 55, 56, 136, 137} + Ids{3} + Ids{32} + Ids{8, 45, 46} + Ids{49} +
    Ids{50, 51} + Ids{25, 26, 27} + Ids{134, 135} + Ids{138, 139} + Ids{151, 153, 154} +
    Ids{14} + Ids{34, 145} + Ids{146} + Ids{131};
const Ids kKvd01Arrays = {24, 28, 58, 59, 144};
// Built from the sets above it, which have to stay earlier in the file because these constants are
// initialised in order of definition.
const Ids kKvd03 = kKvd01Scalars + kKvd01Arrays - Ids{5, 22, 23, 48, 139, 145} +
                   Ids{158, 159, 161, 162, 163, 165, 156, 157};
const Ids kKvd04 =
    Ids{7, 9, 10, 11, 15, 16, 18, 19, 20, 21, 29, 31, 33, 35, 36, 37, 40, 42, 43, 44, 54, 57,
        120, 121, 122, 123, 124, 128, 129, 133, 141, 142, 158, 165, 168} +
    Ids{166, 167} + Ids{143, 169} + Ids{6, 12, 13, 17, 30, 38, 39, 41, 140, 163} + Ids{152} +
    Ids{4, 52, 53, 55, 56, 136, 137, 161} + Ids{3} + Ids{32} + Ids{8, 45, 46} + Ids{49} +
    Ids{50, 51} + Ids{25, 26, 27, 171} + Ids{134, 135} + Ids{138} + Ids{151, 153, 154} +
    Ids{14} + Ids{34} + Ids{131} + Ids{146} + Ids{162} + Ids{159} + Ids{164} + Ids{170} +
    Ids{24, 28, 58, 59, 144, 156, 157};
// The three ids removed here are added back for kvd05_D2 in AllSets().
const Ids kKvd05_94 = kKvd04 - Ids{168, 169, 171} +
                      Ids{127, 172, 173, 174, 177, 178, 180, 185, 179, 186, 188, 189, 191, 194,
                          195, 198, 197, 181, 182, 184, 187, 192, 193, 196, 199, 200, 201};

// Comes to kKvd04 without its arrays, plus 127, which is written but not stored.
const Ids kKvd04Written = Ids{3, 4} + Range(6, 21) + Range(25, 27) + Range(29, 46) +
                          Range(49, 57) + Range(120, 124) + Range(127, 129) + Ids{131} +
                          Range(133, 138) + Range(140, 143) + Ids{146} + Range(151, 154) +
                          Ids{158, 159} + Range(161, 171);
// Keeps 168, 169 and 171, which kvd05_94 sends although it does not store them, and adds 183,
// which neither kvd05 model stores.
const Ids kKvd05Written = kKvd04Written + Ids{174} + Range(177, 180) + Range(182, 186) +
                          Ids{188, 189} + Range(191, 201);

struct ModelSets {
    Model model;
    Ids stored;
    Ids written;  // WriteParameter sends
    Ids arrays;   // ElementCount > 0
};

// Arrays are missing from the written sets because they are sent by element only.
std::vector<ModelSets> AllSets() {
    const Ids arrays04 = {24, 28, 58, 59, 144, 156, 157};
    const Ids arrays05 = arrays04 + Ids{172, 173, 181, 187};
    return {
        {Model::k01, kKvd01Scalars + kKvd01Arrays, kKvd01Scalars + Ids{127}, kKvd01Arrays},
        {Model::k03, kKvd03, kKvd03 - arrays04 + Ids{127}, arrays04},
        {Model::k04, kKvd04, kKvd04Written, arrays04},
        {Model::k04_92, kKvd04 - Ids{164, 168, 169, 171},
         kKvd04Written - Ids{164, 168, 169, 171}, arrays04},
        {Model::k04_93, kKvd04, kKvd04Written, arrays04},
        {Model::k05_94, kKvd05_94, kKvd05Written, arrays05},
        {Model::k05_D2, kKvd05_94 + Ids{168, 169, 171}, kKvd05Written, arrays05},
    };
}

TEST(CatalogueSets, StoredWrittenAndArrayIdsOfEveryModel) {
    for (const ModelSets& s : AllSets()) {
        SCOPED_TRACE(ModelName(s.model));
        Ids stored, written, arrays;
        // This driver receives no answers, so the written and array sets come from the model
        // alone. Array 181 has to report elements even before its count is known.
        auto d = MakeDriver(s.model);
        for (int id = 0; id < 256; ++id) {
            if (!kNotSettings.count(id) && Stores(s.model, id)) stored.insert(id);
            Bytes out;
            if (d->BuildWriteParameter(id, out)) written.insert(id);
            if (d->ElementCount(id) > 0) arrays.insert(id);
        }
        // Subtracting in both directions makes a failure print just the ids that are wrong.
        EXPECT_EQ(stored - s.stored, Ids()) << "stored, not listed";
        EXPECT_EQ(s.stored - stored, Ids()) << "listed, not stored";
        EXPECT_EQ(written - s.written, Ids()) << "written, not listed";
        EXPECT_EQ(s.written - written, Ids()) << "listed, not written";
        EXPECT_EQ(arrays, s.arrays);
    }
    // A set drops repeated ids silently, so the size shows an id listed twice or left out.
    EXPECT_EQ(kKvd01Scalars.size(), 77u);
}

// kvd04_93 differs from kvd04 in the images it accepts only.
TEST(CatalogueSets, Kvd04_93HandlesEveryMessageAsKvd04) {
    auto a = MakeDriver(Model::k04);
    auto b = MakeDriver(Model::k04_93);
    // A fixed seed repeats the same messages on every run.
    uint32_t seed = 1;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to 120, so there is always a byte for the id, and many messages are
        // too short for their value.
        Bytes m(size_t(1 + (seed >> 8) % 120));
        for (uint8_t& byte : m) {
            seed = seed * 1103515245u + 12345u;
            byte = uint8_t(seed >> 16);
        }
        // Replaces the random first byte, so each id gets at least 11 of the 3000 messages.
        m[0] = uint8_t(i % 256);
        Feed(*a, m);
        Feed(*b, m);
    }
    // The drivers are compared once at the end, after both have built up state from the same
    // messages.
    EXPECT_EQ(a->Store().Bytes(), b->Store().Bytes());
    for (int id = 0; id < 255; ++id)
        for (int e = 0; e < 32; ++e) ASSERT_EQ(a->IsPending(id, e), b->IsPending(id, e));
}

}  // namespace
