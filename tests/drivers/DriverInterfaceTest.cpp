// The operations every model shares: pending set, write-back of pending
// entries, password bytes, a driver without link, firmware choice, level and
// device name, the model table and the identification polls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "DriverTestSupport.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "drivers/PendingSet.h"

namespace {

// Checks what the drivers do through their calls alone: return codes, built messages and pending
// marks, without a link to a device. Drivers come from MakeDriver, from the two factory functions,
// or from a recording subclass that notes which writes WritePending asks for. Two pieces of state
// are shared by all drivers: the default options, which must be changed before a driver is built
// and restored afterwards, and g_identification, which the identification callback fills and the
// polls read. Tests that touch either one set it up first, so they do not depend on the order in
// which tests run.
TEST(PendingSet, CountsEachEntryOnceAndNeverBelowZero) {
    PendingSet p;
    p.Set(24, 3);
    p.Set(24, 3);
    EXPECT_EQ(p.Count(), 1);
    p.Reset(24, 4);  // not pending
    EXPECT_EQ(p.Count(), 1);
    p.Reset(24, 3);
    p.Reset(24, 3);
    EXPECT_EQ(p.Count(), 0);
    EXPECT_FALSE(p.AnyOf(24));
}

TEST(PendingSet, OutOfRangeEntriesAreNeitherMarkedNorReported) {
    PendingSet p;
    // Valid ids are 0 to 254 and valid elements 0 to 31, so 255, 32 and -1 lie just past the ends.
    // Id 1000 catches an index cut to eight bits, which would mark id 232 instead.
    const std::pair<int, int> outside[] = {{255, 0}, {3, 32}, {-1, 0}, {3, -1}, {1000, 1}};
    for (auto e : outside) {
        p.Set(e.first, e.second);
        EXPECT_FALSE(p.Test(e.first, e.second)) << e.first << "," << e.second;
    }
    EXPECT_EQ(p.Count(), 0);
    EXPECT_FALSE(p.AnyOf(255));
    EXPECT_FALSE(p.AnyOf(-1));
    // The highest valid pair, so the range checks must not be one too strict either.
    p.Set(254, 31);
    EXPECT_TRUE(p.Test(254, 31));
    EXPECT_TRUE(p.AnyOf(254));
}

TEST(PendingSet, CountSaturatesInsteadOfWrapping) {
    PendingSet p;
    // Marks 20 * 32 = 640 distinct entries. An 8-bit counter that wrapped would show 128, and
    // could show 0 while entries are still pending; a count of 255 therefore means "255 or more".
    for (int id = 0; id < 20; ++id)
        for (int e = 0; e < 32; ++e) p.Set(id, e);
    EXPECT_EQ(p.Count(), 255);
    p.Clear();
    EXPECT_EQ(p.Count(), 0);
    EXPECT_FALSE(p.AnyOf(0));
}

// kvd01 whose writes are recorded instead of sent.
class RecordingKvd01 : public kvd01 {
public:
    RecordingKvd01() : kvd01(nullptr, EmptyDeviceInfo(), false) {}
    int WriteElement(int id, int element) override {
        writes.emplace_back(id, element);
        // The attempt is recorded before the result is chosen, so a failing element appears in the
        // list too.
        return element == failingElement ? -1 : 0;
    }
    int WriteParameter(int id) override {
        // Element -1 tells a whole-parameter write from an element write, whose numbers start at
        // 0.
        writes.emplace_back(id, -1);
        return parameterResult;
    }
    std::vector<std::pair<int, int>> writes;
    // With -1 no real element matches, so element writes succeed unless a test picks one to fail.
    int failingElement = -1;
    int parameterResult = 0;
};

class WritePendingTest : public testing::Test {
protected:
    // Must stay declared before d. Members are built in order, so startLink is already off when
    // the driver's constructor runs, and the options come back only after d is destroyed.
    NoLinks noLinks;
    RecordingKvd01 d;
};

TEST_F(WritePendingTest, WritesExactlyThePendingElementsAndClearsAll) {
    d.SetPending(24, 2);
    d.SetPending(24, 5);
    d.SetPending(28, 1);
    // Of the ten elements of id 24 only 2 and 5 are sent, in rising order. The mark on id 28
    // belongs to another id and stays, so the count goes from 3 to 1.
    EXPECT_EQ(d.WritePending(24, 10), 0);
    EXPECT_EQ(d.writes, (std::vector<std::pair<int, int>>{{24, 2}, {24, 5}}));
    EXPECT_FALSE(d.IsAnyPending(24));
    EXPECT_TRUE(d.IsPending(28, 1));
    EXPECT_EQ(d.PendingCount(), 1);
}

TEST_F(WritePendingTest, FailedElementStopsAtOnceAndKeepsTheRest) {
    // Element 0 is written and loses its mark, then element 2 fails. Element 5 would have
    // succeeded in the recorder, so its remaining mark shows that the loop stopped. A later call
    // can then resume with 2 and 5.
    for (int e : {0, 2, 5}) d.SetPending(24, e);
    d.failingElement = 2;
    EXPECT_EQ(d.WritePending(24, 10), -1);
    EXPECT_FALSE(d.IsPending(24, 0));
    EXPECT_TRUE(d.IsPending(24, 2));
    EXPECT_TRUE(d.IsPending(24, 5));
    EXPECT_EQ(d.PendingCount(), 2);
}

TEST_F(WritePendingTest, ScalarIsWrittenEvenWhenNotPending) {
    // A count of 0 selects the scalar path: one WriteParameter call, with no look at the pending
    // mark first.
    EXPECT_EQ(d.WritePending(3, 0), 0);
    EXPECT_EQ(d.writes, (std::vector<std::pair<int, int>>{{3, -1}}));
    d.SetPending(4, 0);
    d.parameterResult = -1;
    EXPECT_EQ(d.WritePending(4, 0), -1);
    EXPECT_TRUE(d.IsPending(4, 0));  // a failed write stays pending
}

TEST(PasswordBytes, LowBytesOfTheFirstSixteenCharactersThenFF) {
    // Unused places are filled with 0xFF, and a null password gives the same bytes as an empty
    // one. Twenty characters are cut to sixteen with no terminator. A wide character keeps its low
    // byte only, so U+0141 becomes 0x41, the same byte as 'A'; different passwords can therefore
    // give equal bytes.
    struct Case {
        const wchar_t* password;
        Bytes expected;
    } cases[] = {
        {L"", Rep(16, 0xFF)},
        {nullptr, Rep(16, 0xFF)},
        {L"abc", Txt("abc") + Rep(13, 0xFF)},
        {L"0123456789ABCDEFGHIJ", Txt("0123456789ABCDEF")},
        {L"\u0141\u00e9x", Bytes{0x41, 0xE9, 'x'} + Rep(13, 0xFF)},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        msg::PasswordBytes(c.password, out);
        EXPECT_EQ(Bytes(out, out + 16), c.expected);
    }
    // Both passwords have a fixed width of 16 bytes, so the messages are 18 and 34 bytes long and
    // the new password starts at offset 18 whatever the length of the old one.
    EXPECT_EQ(msg::PasswordMessage(L""), (Bytes{0x2C, 0x55} + Rep(16, 0xFF)));
    EXPECT_EQ(msg::ChangePasswordMessage(L"old", L"new"),
              (Bytes{0x2C, 0xCC} + Txt("old") + Rep(13, 0xFF) + Txt("new") + Rep(13, 0xFF)));
}

TEST(DriverWithoutLink, EverySendFailsWithoutSending) {
    for (Model m : kAllModels) {
        SCOPED_TRACE(ModelName(m));
        auto d = MakeDriver(m);
        EXPECT_FALSE(d->HasLink());
        EXPECT_FALSE(d->IsConnected());
        EXPECT_NE(d->StartSession(), 0);
        EXPECT_NE(d->EndSession(), 0);
        EXPECT_NE(d->SendPassword(L"secret"), 0);
        EXPECT_NE(d->SendControl(3), 0);
        EXPECT_NE(d->SendLevel(7), 0);
        EXPECT_NE(d->RequestParameter(4), 0);
        EXPECT_NE(d->RequestVersionText(), 0);
        EXPECT_NE(d->WriteParameter(4), 0);   // known: the failed send is reported
        EXPECT_NE(d->WriteElement(24, 0), 0);
        EXPECT_EQ(d->WriteParameter(2), 0);   // unknown: nothing to send
        // An element write that does not apply returns 1, while the unknown parameter above
        // returns 0, so callers cannot read both results the same way.
        EXPECT_EQ(d->WriteElement(4, 0), 1);
        // Start from a raised access state, so that the 0 below must come from the failed password
        // change and not from the initial value.
        d->SetAccessState(2);
        EXPECT_EQ(d->ChangePassword(L"a", L"b"), -1);
        EXPECT_EQ(d->GetAccessState(), 0);
        for (int feature = -1; feature <= 10; ++feature) EXPECT_TRUE(d->HasFeature(feature));
        EXPECT_EQ(d->StartBurner(), 254);  // no image selected
    }
}

TEST(SelectFirmware, AcceptsOnlyTheModelsImagesAndForgetsOnRefusal) {
    // The cases show which characters of the name count. Model k04 takes XF4W but refuses QG4W,
    // and XF4W alone is enough without a version behind it. Three characters, as in "QF5", are too
    // few, and sibling models refuse each other's letters: QF4W fits k04 but neither k04_92 nor
    // k04_93.
    struct Case {
        Model model;
        const char* name;
        bool accepted;
    } cases[] = {
        {Model::k01, "QF1A.01.047.0000", true},  {Model::k01, "XX1P.01.047.0000", true},
        {Model::k01, "QF1W.01.047.0000", false}, {Model::k01, "QF3A.01.047.0000", false},
        {Model::k03, "QF3S.01.047.0000", true},  {Model::k03, "QF3D.01.047.0000", false},
        {Model::k04, "QF4W.01.075.0000", true},  {Model::k04, "XF4W", true},
        {Model::k04, "QG4W.01.075.0000", false}, {Model::k04, "QF4B.01.075.0000", false},
        {Model::k04_92, "QF4E.01.075.0000", true}, {Model::k04_92, "QF4P.01.075.0000", true},
        {Model::k04_92, "QF4N.01.075.0000", true}, {Model::k04_92, "QF4W.01.075.0000", false},
        {Model::k04_93, "QF4B.01.075.0000", true}, {Model::k04_93, "QF4W.01.075.0000", false},
        {Model::k05_94, "QF5P.02.010.0000-20230609-140439-3700a7a4-master", true},
        {Model::k05_D2, "QF5P.01.071.0000", true}, {Model::k05_D2, "QF5", false},
        {Model::k01, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + " " + c.name);
        auto d = MakeDriver(c.model);
        FirmwareImage fits{}, image{};
        std::strcpy(image.name, c.name);
        // Indexed by the value of Model, so the entries must keep the order of that enum, and a
        // new model needs one here.
        const char* good[] = {"QF1A", "QF3A", "QF4W", "QF4E", "QF4B", "QF5P", "QF5P"};
        std::strcpy(fits.name, good[int(c.model)]);
        // Select a fitting image first. Without it, a refusal that left the old selection in place
        // would go unnoticed.
        ASSERT_TRUE(d->SelectFirmware(&fits));
        EXPECT_EQ(d->SelectFirmware(&image), c.accepted);
        // Compares addresses: the driver hands back the caller's own pointer, so an image has to
        // outlive its selection.
        EXPECT_EQ(d->GetSelectedImage(), c.accepted ? &image : nullptr);
    }
    auto d = MakeDriver(Model::k01);
    EXPECT_FALSE(d->SelectFirmware(nullptr));
}

TEST(Level, OnlyKvd01ConvertsItsLevel) {
    for (Model m : kAllModels) {
        SCOPED_TRACE(ModelName(m));
        auto d = MakeDriver(m);
        d->SetLevel(101);
        Bytes written;
        // A parameter message is 1, the id, then the value as stored. For kvd01, 101 is stored as
        // 50 + 25 = 75 and read back as 75 * 2 - 50 = 100.
        ASSERT_TRUE(d->BuildWriteParameter(127, written));
        if (m == Model::k01) {
            // Kept as (v >> 1) + 25, so odd values come back one lower.
            EXPECT_EQ(written, (Bytes{1, 127, 75}));
            EXPECT_EQ(d->GetLevel(), 100);
        } else {
            EXPECT_EQ(written, (Bytes{1, 127, 101}));
            EXPECT_EQ(d->GetLevel(), 101);
        }
        // SetLevel changes the store without leaving a pending mark, so code that looks only at
        // marks will not see a new level.
        EXPECT_EQ(d->PendingCount(), 0);
    }
    // 8-bit arithmetic of the conversion: a stored 0 reads back as 206.
    auto d = MakeDriver(Model::k01);
    EXPECT_EQ(d->GetLevel(), uint8_t(0 * 2 - 50));
}

TEST(DeviceName, StoredAsParameter3CutTo16Bytes) {
    for (Model m : {Model::k01, Model::k05_94}) {
        auto d = MakeDriver(m);
        d->SetDeviceName("Truck 12");
        EXPECT_EQ(d->GetDeviceName(), "Truck 12");
        Bytes written;
        ASSERT_TRUE(d->BuildWriteParameter(3, written));
        // Eight characters, a zero and seven 0xFF fill the 16 bytes. With a name of 16 or more
        // characters there is no room for the zero, so reading the name back has to stop at the
        // field's end.
        EXPECT_EQ(written, (Bytes{1, 3} + Txt("Truck 12") + Bytes{0} + Rep(7, 0xFF)));
        d->SetDeviceName("A name that is far too long");
        EXPECT_EQ(d->GetDeviceName(), "A name that is f");
        ASSERT_TRUE(d->BuildWriteParameter(3, written));
        EXPECT_EQ(written, (Bytes{1, 3} + Txt("A name that is f")));
        // Set after a name that filled the field, so leftover characters would show up here.
        d->SetDeviceName("");
        EXPECT_EQ(d->GetDeviceName(), "");
    }
}

TEST(MarkAllPending, MarksTheSettingsRangeOfEveryModel) {
    for (Model m : kAllModels) {
        auto d = MakeDriver(m);
        d->MarkAllPending();
        // Ids 4 to 59 and 120 to 202 give 56 + 83 = 139 marks, one per id. That is below 255,
        // where the count saturates, so the comparison is exact.
        EXPECT_EQ(d->PendingCount(), (59 - 4 + 1) + (202 - 120 + 1));
        EXPECT_TRUE(d->IsPending(4, 0));
        EXPECT_TRUE(d->IsPending(202, 0));
        EXPECT_FALSE(d->IsAnyPending(3));
        EXPECT_FALSE(d->IsAnyPending(60));
        EXPECT_FALSE(d->IsAnyPending(203));
        // Resetting the store drops the pending marks along with the values.
        d->ResetStore();
        EXPECT_FALSE(d->HasPending());
    }
}

TEST(ModelTable, ProductIdChoosesTheModelAndItsBootLoader) {
    // These drivers come straight from the factories and not from MakeDriver, so the links must be
    // kept off here for the whole test.
    NoLinks noLinks;
    struct Case {
        uint16_t productId;
        const char* model;
        const char* marker;
        const wchar_t* serial;
    } cases[] = {
        {4, "kvd01", "_KVD01", L"1.0.0.0.0.0.A"},  {7, "kvd03", "_KVD03", L"1.0.0.0.0.0.A"},
        {8, "kvd04", "_KVD04", L"12345678"},       {9, "kvd04_92", "_KVD04", L"12345678"},
        {10, "kvd04_93", "_KVD04", L"12345678"},   {11, "kvd05_94", "_K5_BOOT_V", L"12345678"},
        {12, "kvd05_D2", "_K5_BOOT_V", L"12345678"},
    };
    const DeviceInfo info = EmptyDeviceInfo();
    for (const Case& c : cases) {
        std::unique_ptr<kvd_device> d(CreateUpdateDriver(c.productId, nullptr, info, false));
        ASSERT_TRUE(d);
        EXPECT_STREQ(static_cast<CatalogueDriver&>(*d).Traits().name, c.model);
        EXPECT_EQ(d->BootLoaderMarker(), c.marker);
        EXPECT_EQ(d->BootLoaderSerial(), c.serial);
        std::unique_ptr<kvd_device> listed(CreateDriver(c.productId, nullptr, info, false));
        EXPECT_STREQ(static_cast<CatalogueDriver&>(*listed).Traits().name, c.model);
    }
    // Tries the gap between 4 and 7 and the first id past the table. The update factory returns
    // null for an unknown id, while the ordinary one falls back to kvd03, so only the first can be
    // used to tell whether a product is known.
    for (uint16_t unknown : {0, 1, 5, 6, 13, 0xFFFF}) {
        EXPECT_EQ(CreateUpdateDriver(unknown, nullptr, info, false), nullptr);
        std::unique_ptr<kvd_device> listed(CreateDriver(unknown, nullptr, info, false));
        EXPECT_STREQ(static_cast<CatalogueDriver&>(*listed).Traits().name, "kvd03");
    }
}

TEST(ElementCount, PerModelArrayTables) {
    // A count of 0 means the id has no elements on that model: 156 is an array on kvd03 but not on
    // kvd01. Ids 3 and 159 have none on any model. The largest count, 16, stays below the 32
    // elements per id that the pending set can hold.
    const int ids[] = {24, 28, 58, 59, 144, 156, 157, 172, 173, 181, 187, 3, 159};
    const std::vector<int> expected[] = {
        /* kvd01    */ {10, 5, 4, 16, 4, 0, 0, 0, 0, 0, 0, 0, 0},
        /* kvd03    */ {10, 5, 4, 16, 4, 3, 6, 0, 0, 0, 0, 0, 0},
        /* kvd04    */ {10, 5, 1, 16, 4, 4, 7, 0, 0, 0, 0, 0, 0},
        /* kvd04_92 */ {10, 5, 4, 16, 4, 4, 6, 0, 0, 0, 0, 0, 0},
        /* kvd04_93 */ {10, 5, 1, 16, 4, 4, 7, 0, 0, 0, 0, 0, 0},
        /* kvd05_94 */ {10, 5, 4, 16, 4, 4, 6, 4, 4, 6, 6, 0, 0},
        /* kvd05_D2 */ {10, 5, 4, 16, 4, 4, 7, 4, 4, 2, 7, 0, 0},
    };
    for (Model m : kAllModels) {
        auto d = MakeDriver(m);
        std::vector<int> got;
        for (int id : ids) got.push_back(d->ElementCount(id));
        EXPECT_EQ(got, expected[int(m)]) << ModelName(m);
    }
}

class IdentificationTest : public testing::Test {
protected:
    void SetUp() override {
        // Copy the options before changing them; DefaultOptions returns a reference to the shared
        // object. TearDown also runs after a failed ASSERT, so the short poll times cannot leak
        // into other tests.
        saved = kvd_device::DefaultOptions();
        kvd_device::Options& o = kvd_device::DefaultOptions();
        o.identityPollMs = 1;
        o.versionPollMs = 1;
    }
    void TearDown() override { kvd_device::DefaultOptions() = saved; }
    kvd_device::Options saved;
};

TEST_F(IdentificationTest, CallbackFillsTheBuffersThatThePollsRead) {
    auto d = MakeDriver(Model::k04);  // clears sales code, identity block and version text
    char version[identity::kVersionTextSize];
    EXPECT_FALSE(d->WaitVersionText(version));

    // The block is 6 + 17 + 1 = 24 bytes and ends in a '9' that differs from the rest, so a copy
    // that is one byte short is noticed.
    Bytes block = Txt("123401") + Rep(17, '7') + Bytes{'9'};
    Bytes m61 = Bytes{61} + block;
    Bytes m80 = Bytes{80, 12, 0, 11, 1, 2, 8} + Txt("RGB53EU ");
    Bytes m0 = VersionMessage("QF4W.01.075.0000", "20230609") + Rep(40, 0);
    // The callback takes no driver: it writes to the global g_identification, which is how the
    // answers reach d.
    for (const Bytes* m : {&m61, &m80, &m0}) IdentificationCallback(m->data(), int(m->size()));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(d->WaitVersionText(version));
    // The text is already there, so the wait must return at once instead of running through its
    // polls.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_STREQ(version, "QF4W.01.075.0000-20230609");
    EXPECT_EQ(Bytes(g_identification.identityBlock, g_identification.identityBlock + 24), block);
    EXPECT_STREQ(g_identification.salesCode, "RGB53EU ");

    // The polls clear their buffer first and return it as it is when no
    // answer comes (here: no link, so no answer).
    EXPECT_EQ(d->ReadIdentityBlock()[23], 0);
    EXPECT_STREQ(d->ReadSalesCode(), "");
}

}  // namespace
