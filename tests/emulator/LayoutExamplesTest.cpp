// Write messages as the program sends them and the device's answer afterwards,
// byte for byte; and write messages the device must refuse.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"

namespace emutest {
namespace {

// The write is the whole message as sent: 1 and the id for a scalar; 2, the id and the element
// number for an array element.
struct Accepted {
    const char* what;
    uint16_t product;
    Bytes write;
    Bytes answer;  // the device's answer to a read of the id (the written element's message)
};

// The answer message of the written element, or empty.
Bytes AnswerOf(Device& d, const Bytes& write) {
    // Reading an array id yields a message per element, so this picks the one whose second byte is
    // the written element; after a scalar write the first answer is taken. The write must
    // therefore hold its id, and behind a leading 2 also its element byte.
    for (const Bytes& a : d.Talk({3, write[1]}))
        if (write[0] == 1 || (a.size() > 1 && a[1] == write[2])) return a;
    return {};
}

TEST(LayoutExamples, WritesAreStoredAndReportedInTheAnswerLayout) {
    const Bytes text60 = Cat({Text("Z-text"), Fill(0, 54)});
    // These 18 bytes are what comes back for 164; its write adds a two-byte ending that the answer
    // leaves out, FF FF on product 8 and 00 FF on product 11.
    const Bytes value164 = Cat({{1, 2, 0x12, 0x34}, Seq(0x40, 12), {3, 1}});
    // Each slot fills 25 bytes: 4 + 21 and 5 + 20.
    const Bytes slotA = Cat({Text("left"), Fill(0, 21)}), slotB = Cat({Text("right"), Fill(0, 20)});
    // Mostly the answer is the write without its first byte. Besides 164, some writes carry bytes
    // that do not come back: 14 zeros behind an element of 28 on product 4, the final 0 of 159 on
    // products 11 and 12, 61 zeros behind the slots of 58 on product 11, and there also the last 8
    // of the 24 bytes of 193.
    const Accepted cases[] = {
        {"FF-text 16", 4, Cat({{1, 3, 'A', 'B', 0}, Fill(0xFF, 13)}),
         Cat({{3, 'A', 'B', 0}, Fill(0xFF, 13)})},
        {"16 of 25 characters", 4, Cat({{1, 134}, Text("0123456789ABCDEF"), {0}, Fill(0xFF, 8)}),
         Cat({{134}, Text("0123456789ABCDEF"), {0}, Fill(0xFF, 8)})},
        {"BE16", 4, {1, 152, 0x12, 0x34}, {152, 0x12, 0x34}},
        {"LE16", 4, {1, 6, 0x34, 0x12}, {6, 0x34, 0x12}},
        {"LE32", 4, {1, 4, 1, 2, 3, 4}, {4, 1, 2, 3, 4}},
        {"LE16 element with 14 bytes 0",
         4,
         Cat({{2, 28, 2, 0x34, 0x12}, Fill(0, 14)}),
         {28, 2, 0x34, 0x12}},
        {"Z-text 60 written whole", 4, Cat({{1, 154}, text60}), Cat({{154}, text60})},
        {"raw 25 and bits", 4, Cat({{2, 59, 15}, Seq(1, 25), {0x0A}}),
         Cat({{59, 15}, Seq(1, 25), {0x0A}})},
        {"byte, raw 24, raw 60", 4, Cat({{2, 144, 3, 9}, Seq(0x80, 84)}),
         Cat({{144, 3, 9}, Seq(0x80, 84)})},
        {"BE16 element", 7, {2, 28, 1, 0x12, 0x34}, {28, 1, 0x12, 0x34}},
        {"four bytes of 159", 7, {1, 159, 10, 11, 11, 11}, {159, 10, 11, 11, 11}},
        {"156 element", 7, Cat({{2, 156, 2, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4}, Seq(0, 60)}),
         Cat({{156, 2, 1, 2, 3, 0x12, 0x34, 1, 2, 3, 4}, Seq(0, 60)})},
        {"157 element", 7, {2, 157, 5, 7, 8, 3}, {157, 5, 7, 8, 3}},
        {"five values of 159", 8, {1, 159, 0, 1, 2, 3, 11}, {159, 0, 1, 2, 3, 11}},
        {"164 ends with FF FF", 8, Cat({{1, 164}, value164, {0xFF, 0xFF}}), Cat({{164}, value164})},
        {"170", 8, Cat({{1, 170, 1}, Seq(1, 12)}), Cat({{170, 1}, Seq(1, 12)})},
        {"58 of one element", 8, Cat({{2, 58, 0}, Seq(1, 50)}), Cat({{58, 0}, Seq(1, 50)})},
        {"seventh 157 element", 8, {2, 157, 6, 1, 2, 1}, {157, 6, 1, 2, 1}},
        {"58 element 3", 9, Cat({{2, 58, 3}, Seq(1, 50)}), Cat({{58, 3}, Seq(1, 50)})},
        {"159 with a 0 behind four values", 9, {1, 159, 1, 2, 3, 4, 0}, {159, 1, 2, 3, 4, 0}},
        {"159 reported as four values", 11, {1, 159, 1, 2, 3, 4, 0}, {159, 1, 2, 3, 4}},
        {"159 reported as four values", 12, {1, 159, 1, 2, 3, 4, 0}, {159, 1, 2, 3, 4}},
        {"164 ends with 00 FF", 11, Cat({{1, 164}, value164, {0x00, 0xFF}}),
         Cat({{164}, value164})},
        {"58 as two slots and 61 bytes 0", 11, Cat({{2, 58, 1}, slotA, slotB, Fill(0, 61)}),
         Cat({{58, 1}, slotA, slotB})},
        {"172", 11, Cat({{2, 172, 3}, Text("name"), Fill(0, 20)}),
         Cat({{172, 3}, Text("name"), Fill(0, 20)})},
        {"173", 11, Cat({{2, 173, 2, 0, 9}, text60}), Cat({{173, 2, 0, 9}, text60})},
        {"181 with its count", 11, {2, 181, 5, 6, 9}, {181, 5, 6, 9}},
        {"181 with its count", 12, {2, 181, 1, 2, 9}, {181, 1, 2, 9}},
        {"182 with limit 7", 11, {1, 182, 7, 4}, {182, 7, 4}},
        {"187 with its count", 11, {2, 187, 5, 6, 1}, {187, 5, 6, 1}},
        {"187 with its count", 12, {2, 187, 6, 7, 1}, {187, 6, 7, 1}},
        {"193 reported as 16 bytes", 11, Cat({{1, 193}, Text("ABC"), {0}, Fill(0xFF, 20)}),
         Cat({{193}, Text("ABC"), {0}, Fill(0xFF, 12)})},
        {"196", 11, Cat({{1, 196}, Seq('a', 26), {0}, Fill(0xFF, 5)}),
         Cat({{196}, Seq('a', 26), {0}, Fill(0xFF, 5)})},
        {"200", 11, {1, 200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"level", 11, {1, 127, 33}, {127, 33}},
        {"seventh 157 element", 12, {2, 157, 6, 1, 2, 1}, {157, 6, 1, 2, 1}},
        {"171", 12, Cat({{1, 171}, text60}), Cat({{171}, text60})},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", product " + std::to_string(c.product));
        // A new device for each case, so the refusal list can only hold what this case caused.
        Device d(c.product);
        d.OpenSession();
        // An accepted write is as silent as a refused one, which is why the refusal list is
        // checked too.
        EXPECT_TRUE(d.Talk(c.write).empty());
        EXPECT_EQ(d.firmware->Refused(), nlohmann::json::array());
        EXPECT_EQ(AnswerOf(d, c.write), c.answer);
    }
}

// One number in two byte orders: on product 4, id 152 has the high byte first, while 6 and the
// elements of 28 have the low byte first. The dump must show 0x1234 for all three.
TEST(LayoutExamples, IntegersAreShownInTheirByteOrder) {
    Device d(4);
    d.OpenSession();
    d.Talk({1, 152, 0x12, 0x34});
    d.Talk({1, 6, 0x34, 0x12});
    d.Talk(Cat({{2, 28, 2, 0x34, 0x12}, Fill(0, 14)}));
    nlohmann::json s = d.firmware->DumpSettings();
    EXPECT_EQ(s["152"], 0x1234);
    EXPECT_EQ(s["6"], 0x1234);
    // Arrays are dumped as JSON lists, indexed by element number from 0.
    EXPECT_EQ(s["28"][2], 0x1234);
}

TEST(LayoutExamples, WriteOnlyIdsAreStoredButNeverReported) {
    for (uint16_t product : kProducts) {
        SCOPED_TRACE(product);
        Device d(product);
        d.OpenSession();
        // Message 41 and a write of 127 set the same value, dumped under "127".
        d.Talk({41, 77});
        EXPECT_EQ(d.firmware->DumpSettings()["127"], 77);
        d.Talk({1, 127, 78});
        EXPECT_EQ(d.firmware->DumpSettings()["127"], 78);
        // Only the 05 family reports its level.
        EXPECT_EQ(d.Talk({3, 127}).size(), product >= 11 ? 1u : 0u);
    }
    Device d(11);
    d.OpenSession();
    // Four bytes are accepted for 183, yet a read of it gives nothing and the refusal list stays
    // empty after the write.
    d.Talk({1, 183, 0, 0, 0, 0});
    EXPECT_EQ(d.firmware->Refused(), nlohmann::json::array());
    EXPECT_TRUE(d.Talk({3, 183}).empty());
}

// There is no answer field, since every entry must end the same way: silence, one refusal and
// unchanged settings.
struct Refused {
    const char* what;
    uint16_t product;
    Bytes write;
};

TEST(LayoutExamples, MalformedWritesAreRefusedAndChangeNothing) {
    const Bytes value164 = Cat({{1, 2, 0x12, 0x34}, Seq(0x40, 12), {3, 1}});
    // Several entries sit just past a limit. Element 10 follows the last of the ten in 24, and the
    // short text has 15 of its 16 bytes. The count byte must suit the model: on product 11 both
    // 181 and 187 take 6, so 2 and 7 are refused; on product 12, 181 has the elements 0 and 1
    // only.
    const Refused cases[] = {
        {"element beyond the array", 4, Cat({{2, 24, 10}, Seq(0, 40)})},
        {"scalar write of an array", 4, {1, 28, 0x34, 0x12}},
        {"element write of a scalar", 4, {2, 6, 0, 0x34, 0x12}},
        {"id the model does not have", 7, {1, 5, 7}},
        {"LE16 element without its 14 bytes 0", 4, {2, 28, 2, 0x34, 0x12}},
        {"14 bytes behind the element that are not 0", 4,
         Cat({{2, 28, 2, 0x34, 0x12}, Fill(1, 14)})},
        {"BE16 element with 14 bytes 0", 7, Cat({{2, 28, 1, 0x12, 0x34}, Fill(0, 14)})},
        {"text one byte short", 4, Cat({{1, 3, 'A', 0}, Fill(0xFF, 13)})},
        {"164 with the 05 ending", 8, Cat({{1, 164}, value164, {0x00, 0xFF}})},
        {"164 with the 04 ending", 11, Cat({{1, 164}, value164, {0xFF, 0xFF}})},
        {"164 on product 9", 9, Cat({{1, 164}, value164, {0xFF, 0xFF}})},
        {"second 58 element", 8, Cat({{2, 58, 1}, Seq(1, 50)})},
        {"58 in the 04 layout", 11, Cat({{2, 58, 0}, Seq(1, 50)})},
        {"159 without the final 0", 11, {1, 159, 1, 2, 3, 4}},
        {"182 with another limit", 11, {1, 182, 5, 4}},
        {"181 with another count", 11, {2, 181, 0, 2, 9}},
        {"181 element beyond two", 12, {2, 181, 2, 2, 9}},
        {"187 with count 7", 11, {2, 187, 0, 7, 1}},
        {"seventh 157 element", 11, {2, 157, 6, 1, 2, 1}},
        {"id 171", 11, Cat({{1, 171}, Fill(0, 60)})},
        {"no id", 4, {1}},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", product " + std::to_string(c.product));
        Device d(c.product);
        d.firmware->SeedSettings(5);
        // The snapshot must follow the seeding, or the seeded values themselves would count as a
        // change.
        nlohmann::json before = d.firmware->DumpSettings();
        // With a session open, the refusal cannot come from a missing one. Opening it must add no
        // refusal, as exactly one is expected below.
        d.OpenSession();
        EXPECT_TRUE(d.Talk(c.write).empty());
        EXPECT_EQ(d.firmware->Refused().size(), 1u);
        EXPECT_EQ(d.firmware->DumpSettings(), before);
    }
}

TEST(LayoutExamples, VariantNReportsTheRadioVersionIn131) {
    FirmwareIdentity n;
    n.versionText = "QF1N.01.047.0000";
    for (uint16_t product : kProducts) {
        SCOPED_TRACE(product);
        // Index 2 is the digit behind "QF", so the text starts with QF5N on products 11 and 12 and
        // with QF1N on the others.
        n.versionText[2] = product >= 11 ? '5' : '1';
        Device d(product, n);
        d.OpenSession();
        d.Talk({1, 131, 0xCF});
        std::vector<Bytes> answers = d.Talk({3, 131});
        ASSERT_EQ(answers.size(), 1u);
        // The 05 family gives back the byte written above; the other models answer with six
        // characters in its place.
        if (product >= 11)
            EXPECT_EQ(answers[0], Bytes({131, 0xCF}));
        else
            EXPECT_EQ(answers[0], Bytes({131, '0', '1', '0', '2', '3', '4'}));
    }
}

}  // namespace
}  // namespace emutest
