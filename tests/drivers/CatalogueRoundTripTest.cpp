// Every encoding of every catalogue in both directions: an answer of the
// device, the pending entries it leaves and the write message built from what
// was stored; then answers that must change nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "DriverTestSupport.h"
#include "drivers/StoreSnapshot.h"

namespace {

using Marks = std::vector<std::pair<int, int>>;
// Lies below the element indices, which start at 0, so one int in a table row chooses the kind of
// write and, for an array, the element too.
constexpr int kScalar = -1;

// Walks ids 0 to 254 and elements 0 to 31 in rising order, so the list comes out sorted by id and
// then by element. The vectors are compared in order, so a row has to list its marks the same way,
// as {157, 5} before {159, 0}. A mark on id 255 or on an element above 31 would not show here.
Marks PendingOf(const kvd_device& cd) {
    kvd_device& d = const_cast<kvd_device&>(cd);
    Marks marks;
    for (int id = 0; id < 255; ++id)
        for (int e = 0; e < 32; ++e)
            if (d.IsPending(id, e)) marks.emplace_back(id, e);
    return marks;
}

// The bytes count up, so a field taken from the wrong offset or in the wrong order shows in the
// comparison, where a run of equal bytes would hide it. Seq(12, 5) gives 5 to 16; the cast wraps
// past 255.
Bytes Seq(int n, int first = 0) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(first + i));
    return b;
}

// One row is a complete case for a new driver. The answer starts with the id, followed for an
// array by the element index; the write starts with 1 for a whole parameter or 2 for an element,
// then repeats the id and the index. So {28, 2, 0x34, 0x12} on kvd01 goes back as {2, 28, 2, 0x34,
// 0x12} and 14 zeros.
struct RoundTrip {
    Model model;
    Bytes answer;
    int element;  // kScalar: written with WriteParameter of answer[0]
    Bytes write;
    Marks marks;  // every pending entry after the answer
};

// Where the write differs from the answer, the row fixes what is lost or replaced on the way. On
// kvd01 the answer {14, 0xFF} goes back as 0x7F, {143, 7} as 1, and the fifth character of 32 is
// dropped. A field that the answer did not bring goes out as a new driver holds it, which is why
// no row may build on the one before.
std::vector<RoundTrip> Cases() {
    using M = Model;
    // Sixteen bytes, 1 to 16. The rows for 164 add two bytes of 0xFF, which come back as 3 and 1
    // because only their low bits are kept. The two closing bytes of the write are the model's
    // own: 0xFF, 0xFF in kvd04 and 0x00, 0xFF in kvd05_94.
    const Bytes be164 = Bytes{1, 2, 3, 4} + Seq(12, 5);  // A, B, C, D, E, F
    return {
        // kvd01: one row per encoding, the lossy ones included.
        {M::k01, {5, 0xAB}, kScalar, {1, 5, 0xAB}, {{5, 0}}},
        {M::k01, {22, 9}, kScalar, {1, 22, 9}, {{22, 0}}},
        {M::k01, {143, 7}, kScalar, {1, 143, 1}, {{143, 0}}},
        {M::k01, {6, 0x34, 0x12}, kScalar, {1, 6, 0x34, 0x12}, {{6, 0}}},
        {M::k01, {48, 0x34, 0x12}, kScalar, {1, 48, 0x34, 0x12}, {{48, 0}}},
        {M::k01, {152, 0x12, 0x34}, kScalar, {1, 152, 0x12, 0x34}, {{152, 0}}},
        {M::k01, {4, 1, 2, 3, 4}, kScalar, {1, 4, 1, 2, 3, 4}, {{4, 0}}},
        {M::k01, {3, 'A', 'B', 0xFF}, kScalar, Bytes{1, 3, 'A', 'B', 0} + Rep(13, 0xFF), {{3, 0}}},
        {M::k01, Bytes{3, 'A', 0, 'B'} + Rep(13, 'x'), kScalar,  // only 0xFF ends a kvd01 text
         Bytes{1, 3, 'A', 0} + Rep(14, 0xFF), {{3, 0}}},
        {M::k01, {32, 'a', 'b', 'c', 'd', 'e'}, kScalar, {1, 32, 'a', 'b', 'c', 'd'}, {{32, 0}}},
        {M::k01, {8, 'X', 0xFF}, kScalar, Bytes{1, 8, 'X', 0} + Rep(23, 0xFF), {{8, 0}}},
        {M::k01, Bytes{49} + Rep(48, 'm'), kScalar, Bytes{1, 49} + Rep(48, 'm'), {{49, 0}}},
        {M::k01, {50, 'h', 'i'}, kScalar, Bytes{1, 50, 'h', 'i', 0} + Rep(29, 0xFF), {{50, 0}}},
        // The 60th byte of 25 to 27 is always sent as 0; the field goes as stored.
        {M::k01, Bytes{25} + Rep(60, 'x'), kScalar, Bytes{1, 25} + Rep(59, 'x') + Bytes{0},
         {{25, 0}}},
        {M::k01, {26, 'a', 'b', 0xFF}, kScalar, Bytes{1, 26, 'a', 'b'} + Rep(58, 0), {{26, 0}}},
        // Only 16 bytes of 134 are taken, written back as a 25-byte text.
        {M::k01, Bytes{134} + Txt("0123456789ABCDEF") + Rep(9, 'Z'), kScalar,
         Bytes{1, 134} + Txt("0123456789ABCDEF") + Bytes{0} + Rep(8, 0xFF), {{134, 0}}},
        {M::k01, Bytes{138} + Txt("ten chars!") + Bytes{0} + Rep(49, 'w'), kScalar,
         Bytes{1, 138} + Txt("ten chars!") + Bytes{0} + Rep(49, 0xFF), {{138, 0}}},
        {M::k01, {151, 'a', 'b', 'c', 0, 'j', 'k'}, kScalar,
         Bytes{1, 151, 'a', 'b', 'c'} + Rep(57, 0),
         {{151, 0}}},
        {M::k01, Bytes{154} + Rep(60, 'z'), kScalar, Bytes{1, 154} + Rep(60, 'z'), {{154, 0}}},
        {M::k01, {14, 0xFF}, kScalar, {1, 14, 0x7F}, {{14, 0}}},
        {M::k01, {34, 0xFF}, kScalar, {1, 34, 0x03}, {{34, 0}}},
        {M::k01, {145, 0xFF}, kScalar, {1, 145, 0x03}, {{145, 0}}},
        {M::k01, {146, 0xFF}, kScalar, {1, 146, 0x07}, {{146, 0}}},
        {M::k01, {131, 0xFF}, kScalar, {1, 131, 0xCF}, {{131, 0}}},
        {M::k01, Bytes{24, 9} + Seq(40), 9, Bytes{2, 24, 9} + Seq(40), {{24, 9}}},
        {M::k01, {28, 2, 0x34, 0x12}, 2, Bytes{2, 28, 2, 0x34, 0x12} + Rep(14, 0), {{28, 2}}},
        {M::k01, Bytes{58, 3} + Rep(50, 'q'), 3, Bytes{2, 58, 3} + Rep(50, 'q'), {{58, 3}}},
        {M::k01, Bytes{59, 15} + Rep(25, 'r') + Bytes{0xFF}, 15,
         Bytes{2, 59, 15} + Rep(25, 'r') + Bytes{0x0F}, {{59, 15}}},
        {M::k01, Bytes{144, 3, 7} + Rep(24, 's') + Rep(60, 't'), 3,
         Bytes{2, 144, 3, 7} + Rep(24, 's') + Rep(60, 't'), {{144, 3}}},

        // kvd03: the ids that differ from kvd01.
        {M::k03, {28, 1, 0x12, 0x34}, 1, {2, 28, 1, 0x12, 0x34}, {{28, 1}}},
        {M::k03, {159, 10, 11, 11, 11}, kScalar, {1, 159, 10, 11, 11, 11}, {{159, 0}}},
        {M::k03, {158, 4}, kScalar, {1, 158, 4}, {{158, 0}}},
        {M::k03, {161, 1, 2, 3, 4}, kScalar, {1, 161, 1, 2, 3, 4}, {{161, 0}}},
        {M::k03, {162, 0xFF}, kScalar, {1, 162, 3}, {{162, 0}}},
        {M::k03, {163, 0x34, 0x12}, kScalar, {1, 163, 0x34, 0x12}, {}},
        {M::k03, {165, 9}, kScalar, {1, 165, 9}, {}},
        {M::k03, Bytes{156, 2, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), 2,
         Bytes{2, 156, 2, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), {{156, 2}}},
        {M::k03, {157, 5, 8, 9, 0xFF}, 5, {2, 157, 5, 8, 9, 3}, {{157, 5}}},
        {M::k03, {14, 0xFF}, kScalar, {1, 14, 0x7F}, {{14, 0}}},

        // kvd04.
        {M::k04, Bytes{58, 0} + Seq(50), 0, Bytes{2, 58, 0} + Seq(50), {{58, 0}}},
        {M::k04, Bytes{156, 3, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), 3,
         Bytes{2, 156, 3, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), {{156, 3}}},
        {M::k04, {157, 6, 8, 9, 0xFE}, 6, {2, 157, 6, 8, 9, 2}, {{157, 6}}},
        {M::k04, {159, 0, 1, 2, 3, 11}, kScalar, {1, 159, 0, 1, 2, 3, 11}, {{159, 0}}},
        // 164: whatever follows the 18 value bytes, two 0xFF end the write.
        {M::k04, Bytes{164} + be164 + Bytes{0xFF, 0xFF, 0xAA, 0xBB}, kScalar,
         Bytes{1, 164} + be164 + Bytes{3, 1, 0xFF, 0xFF}, {{164, 0}}},
        {M::k04, {166, 5}, kScalar, {1, 166, 1}, {{166, 0}}},
        {M::k04, {167, 0}, kScalar, {1, 167, 0}, {{167, 0}}},
        {M::k04, {168, 9}, kScalar, {1, 168, 9}, {{168, 0}}},
        {M::k04, {169, 9}, kScalar, {1, 169, 1}, {{169, 0}}},
        {M::k04, Bytes{170, 7} + Seq(12, 1), kScalar, Bytes{1, 170, 1} + Seq(12, 1), {{170, 0}}},
        {M::k04, Bytes{171} + Rep(60, 'y'), kScalar, Bytes{1, 171} + Rep(59, 'y') + Bytes{0},
         {{171, 0}}},
        {M::k04, {163, 0x34, 0x12}, kScalar, {1, 163, 0x34, 0x12}, {{163, 0}}},
        {M::k04, {165, 2}, kScalar, {1, 165, 2}, {{165, 0}}},
        {M::k04, {12, 0x34, 0x12}, kScalar, {1, 12, 0x34, 0x12}, {{12, 0}}},
        {M::k04, {152, 0x12, 0x34}, kScalar, {1, 152, 0x12, 0x34}, {{152, 0}}},
        {M::k04, {28, 4, 0x12, 0x34}, 4, {2, 28, 4, 0x12, 0x34}, {{28, 4}}},
        {M::k04, Bytes{144, 1, 7} + Rep(24, 's') + Rep(60, 't'), 1,
         Bytes{2, 144, 1, 7} + Rep(24, 's') + Rep(60, 't'), {{144, 1}}},
        {M::k04, Bytes{134} + Rep(30, 'k'), kScalar, Bytes{1, 134} + Rep(16, 'k') + Bytes{0} +
         Rep(8, 0xFF), {{134, 0}}},

        // kvd04_92.
        {M::k04_92, Bytes{58, 3} + Seq(50), 3, Bytes{2, 58, 3} + Seq(50), {{58, 3}}},
        {M::k04_92, {157, 5, 1, 2, 3}, 5, {2, 157, 5, 1, 2, 3}, {{157, 5}}},
        // The fifth value has no entry of 157 in this model: checked, not kept, sent as 0.
        {M::k04_92, {159, 1, 2, 3, 4, 5}, kScalar, {1, 159, 1, 2, 3, 4, 0}, {{159, 0}}},
        {M::k04_93, {159, 1, 2, 3, 4, 5}, kScalar, {1, 159, 1, 2, 3, 4, 5}, {{159, 0}}},
        {M::k04_92, Bytes{170, 1} + Seq(12), kScalar, Bytes{1, 170, 1} + Seq(12), {{170, 0}}},

        // kvd05_94.
        {M::k05_94, {14, 0xFF}, kScalar, {1, 14, 0xFF}, {{14, 0}}},
        {M::k05_94, Bytes{3} + Rep(16, 'A'), kScalar, Bytes{1, 3} + Rep(15, 'A') + Bytes{0},
         {{3, 0}}},
        {M::k05_94, {3, 'A', 'B', 0, 'C'}, kScalar, Bytes{1, 3, 'A', 'B', 0} + Rep(13, 0xFF),
         {{3, 0}}},
        {M::k05_94, Bytes{25} + Rep(60, 'x'), kScalar, Bytes{1, 25} + Rep(59, 'x') + Bytes{0},
         {{25, 0}}},
        {M::k05_94, Bytes{50} + Rep(32, 'p'), kScalar, Bytes{1, 50} + Rep(31, 'p') + Bytes{0},
         {{50, 0}}},
        {M::k05_94, Bytes{58, 3} + Rep(24, 'a') + Bytes{'-'} + Rep(24, 'b'), 3,
         Bytes{2, 58, 3} + Rep(23, 'a') + Bytes{0, 0} + Rep(23, 'b') + Bytes{0, 0} + Rep(61, 0),
         {{58, 3}}},
        {M::k05_94, Bytes{156, 0, 0xFF, 1, 2, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), 0,
         Bytes{2, 156, 0, 0x0F, 1, 2, 0x12, 0x34, 1, 2, 3, 4} + Rep(60, 'u'), {{156, 0}}},
        {M::k05_94, {157, 5, 8, 9, 3}, 5, {2, 157, 5, 8, 9, 3}, {{157, 5}, {159, 0}}},
        {M::k05_94, {159, 4, 5, 6, 7}, kScalar, {1, 159, 4, 5, 6, 7, 0}, {{159, 0}}},
        {M::k05_94, Bytes{164} + be164 + Bytes{0xFF, 0xFF}, kScalar,
         Bytes{1, 164} + be164 + Bytes{3, 1, 0x00, 0xFF}, {{164, 0}}},
        {M::k05_94, {127, 9}, kScalar, {1, 127, 9}, {}},
        {M::k05_94, Bytes{172, 2} + Rep(24, 'z'), 2, Bytes{2, 172, 2} + Rep(23, 'z') + Bytes{0},
         {{172, 2}}},
        {M::k05_94, Bytes{173, 1, 0x55, 7} + Txt("hello") + Bytes{0xFF}, 1,
         Bytes{2, 173, 1, 0, 7} + Txt("hello") + Rep(55, 0), {{173, 1}}},
        {M::k05_94, {174, 5}, kScalar, {1, 174, 1}, {{174, 0}}},
        {M::k05_94, {180, 0}, kScalar, {1, 180, 0}, {{180, 0}}},
        {M::k05_94, {179, 9}, kScalar, {1, 179, 9}, {{179, 0}}},
        {M::k05_94, {198, 0xEE}, kScalar, {1, 198, 0xEE}, {{198, 0}}},
        {M::k05_94, {197, 3}, kScalar, {1, 197, 0}, {{197, 0}}},
        {M::k05_94, {197, 2}, kScalar, {1, 197, 2}, {{197, 0}}},
        {M::k05_94, {182, 5, 4}, kScalar, {1, 182, 7, 4}, {{182, 0}}},
        {M::k05_94, {184, 1, 2, 3, 4}, kScalar, {1, 184, 1, 2, 3, 4}, {{184, 0}}},
        {M::k05_94, {187, 5, 6, 1}, 5, {2, 187, 5, 6, 1}, {{187, 5}}},
        {M::k05_94, {187, 4, 7, 9}, 4, {2, 187, 4, 6, 1}, {{187, 4}}},
        {M::k05_94, {192, 0x12, 0x34}, kScalar, {1, 192, 0x12, 0x34}, {{192, 0}}},
        {M::k05_94, Bytes{193} + Rep(16, 'q') + Rep(4, 'x'), kScalar,
         Bytes{1, 193} + Rep(16, 'q') + Bytes{0} + Rep(7, 0xFF), {{193, 0}}},
        {M::k05_94, Bytes{193, 'a', 'b', 0} + Rep(13, 'q'), kScalar,
         Bytes{1, 193, 'a', 'b', 0} + Rep(21, 0xFF), {{193, 0}}},
        {M::k05_94, Bytes{196} + Rep(32, 'r'), kScalar, Bytes{1, 196} + Rep(32, 'r'), {{196, 0}}},
        {M::k05_94, Bytes{199} + Seq(32), kScalar, Bytes{1, 199} + Seq(32), {{199, 0}}},
        {M::k05_94, Bytes{200} + Seq(10, 1), kScalar, Bytes{1, 200} + Seq(10, 1), {{200, 0}}},
        {M::k05_94, Bytes{201} + Seq(10, 1), kScalar, Bytes{1, 201} + Seq(10, 1), {{201, 0}}},
        // Each received element of these arrays is marked, as in kvd04.
        {M::k05_94, Bytes{24, 9} + Seq(40), 9, Bytes{2, 24, 9} + Seq(40), {{24, 9}}},
        {M::k05_94, {28, 3, 0x12, 0x34}, 3, {2, 28, 3, 0x12, 0x34}, {{28, 3}}},
        {M::k05_94, Bytes{59, 7} + Rep(25, 'r') + Bytes{0xF5}, 7,
         Bytes{2, 59, 7} + Rep(25, 'r') + Bytes{0x05}, {{59, 7}}},
        {M::k05_94, Bytes{144, 2, 7} + Rep(24, 's') + Rep(60, 't'), 2,
         Bytes{2, 144, 2, 7} + Rep(24, 's') + Rep(60, 't'), {{144, 2}}},

        // kvd05_D2.
        {M::k05_D2, {187, 6, 7, 1}, 6, {2, 187, 6, 7, 1}, {{187, 6}}},
        {M::k05_D2, {157, 6, 8, 9, 3}, 6, {2, 157, 6, 8, 9, 3}, {{157, 6}, {159, 0}}},
        {M::k05_D2, {181, 1, 2, 0x42}, 1, {2, 181, 1, 2, 0x42}, {{181, 1}}},
        {M::k05_D2, {159, 4, 5, 6, 7}, kScalar, {1, 159, 4, 5, 6, 7, 0}, {{159, 0}}},
        {M::k05_D2, {168, 9}, kScalar, {1, 168, 9}, {{168, 0}}},
        {M::k05_D2, {169, 2}, kScalar, {1, 169, 1}, {{169, 0}}},
        {M::k05_D2, Bytes{171} + Rep(60, 'y'), kScalar, Bytes{1, 171} + Rep(59, 'y') + Bytes{0},
         {{171, 0}}},
    };
}

// Takes each row through the whole path: feed the answer, compare the marks, build the write from
// the store and compare its bytes. The marks are read before the build, so they show the effect of
// the answer alone.
TEST(CatalogueRoundTrip, AnswerMarksAndWriteMessage) {
    for (const RoundTrip& c : Cases()) {
        // All rows share one loop, so a failure is found by model and id. Some rows have both in
        // common, such as the two for text 3 on kvd01; there the printed bytes tell them apart.
        SCOPED_TRACE(std::string(ModelName(c.model)) + " answer " + std::to_string(c.answer[0]));
        auto d = MakeDriver(c.model);
        Feed(*d, c.answer);
        // Compares the full list and not just the row's own id, so a mark set on another parameter
        // counts too. On kvd05_94 an answer for 157 element 5 has to mark 159 as well.
        EXPECT_EQ(PendingOf(*d), c.marks);
        Bytes written;
        // The element comes from the row and not from answer[1], so a wrong index in either the
        // store or the write message shows as a difference.
        const bool built = c.element == kScalar
                               ? d->BuildWriteParameter(c.answer[0], written)
                               : d->BuildWriteElement(c.answer[0], c.element, written);
        // Does not stop the test, so the bytes are still compared and the remaining rows still
        // run.
        EXPECT_TRUE(built);
        EXPECT_EQ(written, c.write);
    }
}

// An answer the model has to drop as a whole, leaving the driver as it was when made.
struct Ignored {
    Model model;
    Bytes answer;
};

// The rows cover element indices past the end, ids the model does not take, answers cut short and
// values out of range. An invalid 159 on the kvd05 models is not among them, because it does leave
// a mark and 0xFF values behind; Table159OfTheFamilyFive holds that case.
TEST(CatalogueRoundTrip, AnswersThatChangeNothing) {
    using M = Model;
    // Many rows lie one step past a row that Cases() accepts, and the two should move together. On
    // kvd03, 157 takes element 5 and drops 6, and 159 takes {10, 11, 11, 11} but drops 11 in first
    // place or 12 in second. On kvd05_94, 187 takes counts 6 and 7 but drops 5 and 200; on
    // kvd05_D2 it drops 6 as well.
    const Ignored cases[] = {
        {M::k01, Bytes{24, 10} + Seq(40)},   // element beyond the array
        {M::k01, {127, 9}},                  // the level is never read
        {M::k01, {1, 2}}, {M::k01, {2, 1}}, {M::k01, {47, 1}}, {M::k01, {60, 1}},
        {M::k01, {62, 1}}, {M::k01, {70, 1}}, {M::k01, {100, 1}}, {M::k01, {125, 1}},
        {M::k01, {130, 1}}, {M::k01, {150, 1}}, {M::k01, {155, 1}}, {M::k01, {200, 1}},
        // Answers shorter than their value.
        {M::k01, {4, 1, 2, 3}}, {M::k01, {6, 1}}, {M::k01, {5}},
        {M::k01, Bytes{24, 0} + Seq(39)}, {M::k01, {28, 4, 0x34}},
        {M::k01, Bytes{144, 0, 1} + Seq(24) + Seq(59)}, {M::k01, Bytes{134} + Seq(15)},
        {M::k01, {3}}, {M::k01, {24}},
        {M::k03, {5, 7}}, {M::k03, {22, 1}}, {M::k03, {48, 1, 2}}, {M::k03, Bytes{139} + Seq(60)},
        {M::k03, {145, 1}}, {M::k03, {159, 11, 0, 0, 0}}, {M::k03, {159, 0, 12, 0, 0}},
        {M::k03, {159, 1, 1, 1}}, {M::k03, {157, 6, 1, 2, 3}},
        {M::k03, Bytes{156, 3} + Seq(70)}, {M::k03, {160, 1}}, {M::k03, Bytes{164} + Seq(18)},
        {M::k03, {166, 1}},
        {M::k04, Bytes{58, 1} + Seq(50)}, {M::k04, {157, 7, 1, 2, 3}}, {M::k04, {28, 5, 1, 2}},
        {M::k04, {159, 3, 4, 5, 6, 12}}, {M::k04, {159, 3, 4, 5, 6}}, {M::k04, {130, 1}},
        {M::k04, Bytes{172, 0} + Seq(24)}, {M::k04, Bytes{164} + Seq(17)},
        {M::k04_92, Bytes{58, 4} + Seq(50)}, {M::k04_92, {157, 6, 1, 2, 3}},
        {M::k04_92, Bytes{164} + Seq(18)}, {M::k04_92, {168, 1}}, {M::k04_92, {169, 1}},
        {M::k04_92, Bytes{171} + Seq(60)}, {M::k04_92, {159, 1, 2, 3, 4, 12}},
        {M::k05_94, {157, 6, 1, 2, 3}}, {M::k05_94, {168, 1}}, {M::k05_94, {169, 1}},
        {M::k05_94, Bytes{171} + Seq(60)}, {M::k05_94, {175, 1}}, {M::k05_94, {176, 1}},
        {M::k05_94, {183, 1, 2, 3, 4}}, {M::k05_94, {190, 1}}, {M::k05_94, {202, 1}},
        {M::k05_94, {255, 1}}, {M::k05_94, {182, 5, 5}}, {M::k05_94, {182, 0, 0}},
        {M::k05_94, {187, 6, 6, 1}}, {M::k05_94, {187, 2, 5, 1}}, {M::k05_94, {187, 2, 200, 1}},
        {M::k05_94, {181, 0, 7, 1}}, {M::k05_94, {181, 0, 0, 1}}, {M::k05_94, {181, 1, 1, 1}},
        {M::k05_94, Bytes{144, 4} + Seq(85)}, {M::k05_94, Bytes{173, 4} + Seq(62)},
        {M::k05_94, {130, 1}}, {M::k05_94, Bytes{58, 0} + Seq(48)},
        {M::k05_94, Bytes{80, 12, 0, 11, 1, 2, 8} + Txt("RGB50EU1")},
        {M::k05_D2, {181, 2, 2, 1}}, {M::k05_D2, {181, 0, 3, 1}}, {M::k05_D2, {187, 1, 6, 1}},
        {M::k05_D2, {187, 7, 7, 1}}, {M::k05_D2, {157, 7, 1, 2, 3}},
    };
    for (const Ignored& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + " answer " + std::to_string(c.answer[0]) +
                     " of " + std::to_string(c.answer.size()) + " bytes");
        auto d = MakeDriver(c.model);
        // A copy of the new driver's own bytes is the baseline, so the test does not depend on
        // what a store holds at the start.
        const Bytes before = d->Store().Bytes();
        Feed(*d, c.answer);
        // Neither check is enough alone. An answer can be stored without a mark, as 163 is on
        // kvd03, and then only the comparison of the bytes would notice it.
        EXPECT_EQ(d->PendingCount(), 0);
        EXPECT_EQ(d->Store().Bytes(), before);
    }
}

// A text overwrites its field only up to and including its terminator, and the whole 60-byte field
// is sent. What a longer text left behind therefore goes out again, and a write depends on earlier
// answers too.
TEST(CatalogueRoundTrip, ShorterTextKeepsTheRestOfItsField) {
    auto d = MakeDriver(Model::k01);
    Feed(*d, Bytes{25} + Txt("abcdef") + Bytes{0xFF});
    Feed(*d, Bytes{25} + Txt("xy") + Bytes{0xFF});
    Bytes written;
    ASSERT_TRUE(d->BuildWriteParameter(25, written));
    // "xy" and its 0 replace "abc", the first three bytes of "abcdef", so "def" stays at offsets 3
    // to 5: 2 + 1 + 3 + 54 bytes make 60.
    EXPECT_EQ(written, (Bytes{1, 25} + Txt("xy") + Bytes{0} + Txt("def") + Rep(54, 0)));
    // A text cut short by the end of the message ends there.
    Feed(*d, Bytes{25} + Txt("q"));
    ASSERT_TRUE(d->BuildWriteParameter(25, written));
    // "q" and its 0 take offsets 0 and 1. The second 0 is the terminator of "xy", still at offset
    // 2, and "def" follows unchanged.
    EXPECT_EQ(written, (Bytes{1, 25} + Txt("q") + Bytes{0, 0} + Txt("def") + Rep(54, 0)));
}

// In both families the values of 159 lie outside the three bytes that a 157 element write sends,
// in a fourth value of the 157 entries, read here as Value(157, entry, 3). The two families differ
// in how many values they keep and in what an invalid answer does.
TEST(CatalogueRoundTrip, Table159OfTheFamilyFive) {
    for (Model m : {Model::k05_94, Model::k05_D2}) {
        SCOPED_TRACE(ModelName(m));
        auto d = MakeDriver(m);
        // An invalid 159 stores none of its values, yet entries 0 and 1 get
        // 0xFF and 159 is marked.
        Feed(*d, Bytes{159, 1, 2, 3, 12});
        EXPECT_EQ(PendingOf(*d), (Marks{{159, 0}}));
        EXPECT_EQ(d->Store().Value(157, 0, 3), 0xFFu);
        EXPECT_EQ(d->Store().Value(157, 1, 3), 0xFFu);
        Bytes written;
        ASSERT_TRUE(d->BuildWriteParameter(159, written));
        // The mark alone does not mean that values arrived: the write can be built and carries
        // zeros.
        EXPECT_EQ(written, (Bytes{1, 159, 0, 0, 0, 0, 0}));
        Feed(*d, Bytes{159, 4, 5, 6, 7});
        Feed(*d, Bytes{159, 1, 2, 3, 12});
        ASSERT_TRUE(d->BuildWriteParameter(159, written));
        // The 1, 2 and 3 of the second answer are valid by themselves but are not taken, because
        // the 12 rejects the answer as a whole. The values of the answer before it stay, and the
        // fifth byte goes out as 0.
        EXPECT_EQ(written, (Bytes{1, 159, 4, 5, 6, 7, 0}));
        // 157's element write never carries the 159 or 187 bytes.
        Feed(*d, Bytes{187, 2, 7, 1});
        // Entry 2 has had no 157 answer, so its three bytes have to be 0 although 159 and 187 have
        // both been stored by now. The 187 answer uses count 7 because both models take it.
        ASSERT_TRUE(d->BuildWriteElement(157, 2, written));
        EXPECT_EQ(written, (Bytes{2, 157, 2, 0, 0, 0}));
    }
    // kvd04: all five values, entries 2 to 6.
    auto d = MakeDriver(Model::k04);
    // Value number i goes to entry i + 2, so 7 lands in entry 2 and 11 in entry 6. Entries 0 and 1
    // have no value in 159 and are set to 0xFF.
    Feed(*d, Bytes{159, 7, 8, 9, 10, 11});
    EXPECT_EQ(d->Store().Value(157, 6, 3), 11u);
    EXPECT_EQ(d->Store().Value(157, 0, 3), 0xFFu);
}

// The values of a 04-family 159 answer the model keeps live in the settings a
// backup takes and a restore puts back: a driver fed the snapshot of another
// writes the same 159 (a kvd04_92, whose 157 has no entry for the fifth, a 0
// there), and a later 157 element leaves the values alone. A kvd04_92 backup
// of an older program that kept the fifth value under 159 still loads.
TEST(CatalogueRoundTrip, Table159OfTheFamilyFourSurvivesABackup) {
    // The three models differ in the size of 157: kvd04 and kvd04_93 have an entry 6 for the fifth
    // value, while kvd04_92 ends at entry 5.
    for (Model m : {Model::k04, Model::k04_92, Model::k04_93}) {
        SCOPED_TRACE(ModelName(m));
        auto read = MakeDriver(m);
        Feed(*read, Bytes{159, 7, 8, 9, 10, 11});
        // Has to come after the 159 answer. Entry 5 already holds the fourth value, 10, and
        // storing the three bytes of the element must not overwrite it.
        Feed(*read, Bytes{157, 5, 1, 2, 3});
        StoreSnapshot snapshot;
        ASSERT_TRUE(read->ExportStore(snapshot));
        EXPECT_TRUE(snapshot.notCarried.empty());
        // The snapshot has no 159 of its own, so the restored values can only come from the other
        // settings in it.
        EXPECT_EQ(snapshot.values.count(159), 0u);
        // One element with the single value 11, the form in which the older backup kept it. The
        // import has to accept it, and the write below still ends in 0.
        if (m == Model::k04_92) snapshot.values[159] = {{11}};
        // A second driver that has had no answers, so whatever it writes came through the
        // snapshot.
        auto restored = MakeDriver(m);
        std::string error;
        ASSERT_TRUE(restored->ImportStore(snapshot, error)) << error;
        Bytes written;
        ASSERT_TRUE(restored->BuildWriteParameter(159, written));
        // ImportStore brings back 7 to 10 on each model; the last byte is 11 only where 157 has an
        // entry for it.
        EXPECT_EQ(written, (Bytes{1, 159, 7, 8, 9, 10, uint8_t(m == Model::k04_92 ? 0 : 11)}));
        ASSERT_TRUE(restored->BuildWriteElement(157, 5, written));
        EXPECT_EQ(written, (Bytes{2, 157, 5, 1, 2, 3}));
    }
}

// An answer for 181 is {181, element, count, value}. The first one accepted fixes the count, and
// later answers have to repeat that count and name an element below it.
TEST(CatalogueRoundTrip, Array181IsSizedByItsFirstAcceptedAnswer) {
    auto d = MakeDriver(Model::k05_94);
    Bytes written;
    EXPECT_FALSE(d->BuildWriteElement(181, 0, written));  // no array yet
    // WriteElement returns 1 when there is no such element to build a message for, as it also does
    // for element 10 of array 24.
    EXPECT_EQ(d->WriteElement(181, 0), 1);
    // Element 1 of 2: the array now has elements 0 and 1, although element 0 has not been
    // answered.
    Feed(*d, Bytes{181, 1, 2, 0x42});
    Feed(*d, Bytes{181, 3, 2, 0x43});  // beyond the count
    Feed(*d, Bytes{181, 0, 3, 0x44});  // another count
    // Only the first answer left a mark. The third names a valid element but is refused for its
    // count of 3.
    EXPECT_EQ(PendingOf(*d), (Marks{{181, 1}}));
    ASSERT_TRUE(d->BuildWriteElement(181, 1, written));
    EXPECT_EQ(written, (Bytes{2, 181, 1, 2, 0x42}));
    // An element inside the array can be written before any answer for it; element 2, on the next
    // line, is the first one outside.
    EXPECT_TRUE(d->BuildWriteElement(181, 0, written));
    EXPECT_FALSE(d->BuildWriteElement(181, 2, written));
    // Repeats the count of 2, so this one is taken.
    Feed(*d, Bytes{181, 0, 2, 0x45});
    ASSERT_TRUE(d->BuildWriteElement(181, 0, written));
    EXPECT_EQ(written, (Bytes{2, 181, 0, 2, 0x45}));
    // The count lasts as long as the driver.
    d->ResetStore();
    // Refused because the count is still 2 after ResetStore. The same answer would be a valid
    // first one for a new driver.
    Feed(*d, Bytes{181, 0, 3, 0x46});
    EXPECT_FALSE(d->HasPending());
}

// The 187 answer names element 3 of 6 with value 1. Id 188 must get neither a mark nor any of
// these bytes, so its own write still carries 0.
TEST(CatalogueRoundTrip, Message187NeverTouchesParameter188) {
    auto d = MakeDriver(Model::k05_94);
    Feed(*d, Bytes{187, 3, 6, 1});
    EXPECT_FALSE(d->IsAnyPending(188));
    Bytes written;
    ASSERT_TRUE(d->BuildWriteParameter(188, written));
    EXPECT_EQ(written, (Bytes{1, 188, 0}));
}

// The models here ignore answers for these ids, yet build a write for them. With nothing received,
// the message has its full length and zeros for values, such as 60 of them for 171.
TEST(CatalogueRoundTrip, WriteOnlyIdsSendTheirZeroFields) {
    struct Case {
        Model model;
        int id;
        Bytes write;
    } cases[] = {
        {Model::k05_94, 183, {1, 183, 0, 0, 0, 0}},
        {Model::k05_94, 168, {1, 168, 0}},
        {Model::k05_94, 169, {1, 169, 0}},
        {Model::k05_94, 171, Bytes{1, 171} + Rep(60, 0)},
        {Model::k05_D2, 183, {1, 183, 0, 0, 0, 0}},
        {Model::k01, 127, {1, 127, 0}},
    };
    for (const Case& c : cases) {
        auto d = MakeDriver(c.model);
        Bytes written;
        // A failed assertion ends the whole test and not just this case, so the id is printed with
        // it.
        ASSERT_TRUE(d->BuildWriteParameter(c.id, written)) << c.id;
        EXPECT_EQ(written, c.write) << c.id;
    }
}

// Array 58 has only element 0 on kvd04 and array 24 has elements 0 to 9. The kind of call has to
// fit as well: scalar 4 has no element write, and array 24 has no whole-parameter write.
TEST(CatalogueRoundTrip, ElementWritesOutsideTheArrayAreNotBuilt) {
    auto d = MakeDriver(Model::k04);
    Bytes written;
    EXPECT_FALSE(d->BuildWriteElement(58, 1, written));
    EXPECT_FALSE(d->BuildWriteElement(24, 10, written));
    EXPECT_FALSE(d->BuildWriteElement(24, -1, written));
    EXPECT_FALSE(d->BuildWriteElement(4, 0, written));
    EXPECT_FALSE(d->BuildWriteParameter(24, written));
    // The buffer is shared by all the calls above, so this shows that a refused build adds no
    // bytes to it.
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(d->WriteElement(24, 10), 1);
}

}  // namespace

// What an answer settles for the read's completeness, and what the backup
// keeps as not carried: a whole answer settles its (id, element) even when its
// value cannot be held; a short or malformed one settles nothing and is not
// kept; an invalid copy after a valid answer changes nothing.
TEST(CatalogueRoundTrip, WhatAnAnswerSettles) {
    // Settled and not carried are separate results. The answer {159, 1, 2, 3, 12} is complete, so
    // it settles 159, but its 12 cannot be held, so it is also noted as not carried.
    struct Case {
        const char* what;
        Model model;
        std::vector<Bytes> answers;
        int id, element;
        bool settled;
        bool notCarried;
    };
    // In the row for 181 the first answer fixes the count at 6, so the second, with count 5,
    // leaves element 1 open.
    const Case cases[] = {
        {"scalar", Model::k01, {{6, 1, 2}}, 6, 0, true, false},
        {"short scalar", Model::k01, {{6, 1}}, 6, 0, false, false},
        {"value out of range", Model::k05_94, {{159, 1, 2, 3, 12}}, 159, 0, true, true},
        {"short 159", Model::k05_94, {{159, 1, 2}}, 159, 0, false, false},
        {"invalid copy after a valid one", Model::k05_94,
         {{159, 1, 2, 3, 4}, {159, 1, 2, 3, 12}}, 159, 0, true, false},
        {"array element", Model::k01, {Bytes{24, 9} + Seq(40)}, 24, 9, true, false},
        {"short array element", Model::k01, {Bytes{24, 9} + Seq(39)}, 24, 9, false, false},
        {"181 of another count", Model::k05_94, {{181, 0, 6, 1}, {181, 1, 5, 2}}, 181, 1, false,
         false},
        {"187 with a count not taken", Model::k05_94, {{187, 2, 5, 1}}, 187, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = MakeDriver(c.model);
        // All answers go to one driver in the order given. The invalid copy is harmless only
        // because a valid answer came first; alone, it is noted as not carried.
        for (const Bytes& a : c.answers) Feed(*d, a);
        EXPECT_EQ(d->Answered(c.id, c.element), c.settled);
        // The notes are looked up by id alone, whatever the element.
        EXPECT_EQ(d->Store().NotCarried().count(c.id), c.notCarried ? 1u : 0u);
    }
}

// The elements a complete read of an array brings: its catalogue's count, and
// for 181 the count its answers fixed and every element they named.
TEST(CatalogueRoundTrip, ElementsACompleteReadBrings) {
    // The expected number comes from the model and, for 181, from what has been received, so the
    // answers below have to be fed in this order.
    auto d = MakeDriver(Model::k05_94);
    EXPECT_EQ(d->ExpectedElements(6), 1);
    EXPECT_EQ(d->ExpectedElements(24), 10);
    EXPECT_EQ(d->ExpectedElements(187), 6);
    // This model has no parameter 130, so a read has nothing to wait for.
    EXPECT_EQ(d->ExpectedElements(130), 0);
    // One element is expected even before an answer has fixed the count.
    EXPECT_EQ(d->ExpectedElements(181), 1);
    Feed(*d, {181, 0, 2, 7});
    EXPECT_EQ(d->ExpectedElements(181), 2);
    Feed(*d, {181, 4, 5, 7});  // another count: not taken, but element 4 exists
    // The accepted count is still 2, but element 4 was named, so elements 0 to 4 are expected.
    EXPECT_EQ(d->ExpectedElements(181), 5);
}
