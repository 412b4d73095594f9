// How each model's HandleMessage shows the identity texts and records the
// session answer.
#include <gtest/gtest.h>

#include <cstring>

#include "DriverTestSupport.h"
#include "drivers/Identification.h"

namespace {

// Hand-built device messages are fed to a driver of a chosen model, and the tests check which
// identity text, session state or stored value comes out. WithTexts joins a driver to a recorder
// of the texts it shows, Feed passes the bytes in, and the results are read from the recorder, the
// driver's getters or the global g_identification. Several messages are understood only through an
// earlier one, so the order of the Feed calls matters: the identity block comes before the radio
// record, and the version before message 131. A PendingCount of 0 afterwards shows that a message
// was not taken for a setting to write back.
struct Shown {
    std::unique_ptr<CatalogueDriver> driver;
    TextRecorder texts;
};

std::unique_ptr<Shown> WithTexts(Model m) {
    std::unique_ptr<Shown> s(new Shown);
    s->driver = MakeDriver(m);
    // The driver is given the address of texts, so both live in one heap object: returning the
    // unique_ptr moves only the pointer, and the address stays valid.
    s->driver->SetIdentityTexts(&s->texts);
    return s;
}

// k01 and k04 show field 4 of the message alone, while the 05 models add a dash and field 5, even
// an empty one. When field 4 can't be read, k01 shows a dashed pattern and k05_94 shows "Parse
// failed", here because the 250 q never end.
TEST(IdentityMessages, DeviceFwByVersionForm) {
    struct Case {
        Model model;
        Bytes message;
        const char* shown;
    } cases[] = {
        {Model::k01, VersionMessage("QF1A.01.047.0000"), "QF1A.01.047.0000"},
        {Model::k04, VersionMessage("QF4W.01.075.0000") + Rep(40, 0), "QF4W.01.075.0000"},
        {Model::k01, Bytes{0, 'a', 0, 'b', 0, 'c', 0, 'd', 0}, "----.--.---.----"},
        {Model::k05_94, VersionMessage("QF5P.01.071.0000"), "QF5P.01.071.0000-"},
        {Model::k05_D2, VersionMessage("QF5P.02.010.0000", "20230609-140439-3700a7a4-master"),
         "QF5P.02.010.0000-20230609-140439-3700a7a4-master"},
        {Model::k05_94, Bytes{0, 'a', 0, 'b', 0, 'c', 0, 'd', 0} + Rep(250, 'q'), "Parse failed"},
    };
    for (const Case& c : cases) {
        auto s = WithTexts(c.model);
        Feed(*s->driver, c.message);
        EXPECT_EQ(s->texts.Text(IdentityField::DeviceFw), c.shown) << ModelName(c.model);
        EXPECT_EQ(s->driver->PendingCount(), 0);
    }
}

TEST(IdentityMessages, VersionMessageWithoutTextsChangesNothing) {
    auto d = MakeDriver(Model::k04);
    {
        // The version buffer is shared through g_identification, so it is written under its lock,
        // which the inner block releases before the message is fed.
        wxCriticalSectionLocker lock(g_identificationLock);
        std::strcpy(g_identification.versionText, "kept");
    }
    Feed(*d, VersionMessage("QF4W.01.075.0000"));
    EXPECT_STREQ(g_identification.versionText, "kept");
}

TEST(IdentityMessages, SerialImeiGsmGpsByModel) {
    // 6 + 8 + 10 different letters fill the 24 bytes, so each letter in a serial number tells
    // which byte it was taken from.
    const Bytes block = Txt("ABCDEF") + Txt("ghijklmn") + Txt("opqrstuvwx");
    const Bytes gps = Bytes{65, 'x'} + Txt("abGSD4e_4.1.2") + Bytes{0};
    const Bytes gsm = Bytes{64} + Txt("REVISION ") + Rep(45, '1') + Bytes{0};
    struct Case {
        Model model;
        const char* serial;
        const char* gps;
        // The text is cut to 20 or 49 characters first, and then "REVISION" becomes "Rev ", which
        // is four shorter: 20 - 4 = 16 and 49 - 4 = 45.
        size_t gsmLength;
    } cases[] = {
        {Model::k01, "ABCDEFqrstuvwx", "GSD4e_4.1.2", 20 - 4},
        {Model::k03, "ABCDEFqrstuvwx", "abGSD4e_4.1.2", 16},
        {Model::k04_92, "ABCDEFqrstuvwx", "abGSD4e_4.1.2", 16},
        {Model::k05_94, "ABCDEFopstuvwx", "abGSD4e_4.1.2", 49 - 4},
        {Model::k05_D2, "ABCDEFopstuvwx", "abGSD4e_4.1.2", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelName(c.model));
        auto s = WithTexts(c.model);
        Feed(*s->driver, Bytes{61} + block);
        Feed(*s->driver, gps);
        Feed(*s->driver, gsm);
        Feed(*s->driver, Bytes{63} + Txt("35693803564380912"));
        EXPECT_EQ(s->texts.Text(IdentityField::SerialNumber), c.serial);
        EXPECT_EQ(s->texts.Text(IdentityField::GpsFw), c.gps);
        EXPECT_EQ(s->texts.Text(IdentityField::GsmFw).substr(0, 5), "Rev  ");
        EXPECT_EQ(s->texts.Text(IdentityField::GsmFw).size(), c.gsmLength);
        EXPECT_EQ(s->texts.Text(IdentityField::Imei), "3569380356438091");
        // The driver keeps the whole block without the id byte 61, not just the letters used for
        // the serial number.
        EXPECT_EQ(Bytes(s->driver->GetIdentityBlock(), s->driver->GetIdentityBlock() + 24), block);
        EXPECT_EQ(s->driver->PendingCount(), 0);
    }
}

TEST(IdentityMessages, FamilyFiveGpsShowsDashForUnprogrammedText) {
    auto s = WithTexts(Model::k05_94);
    Feed(*s->driver, Bytes{65, 'x', 0xFF, 'a'});
    EXPECT_EQ(s->texts.Text(IdentityField::GpsFw), "-");
    Feed(*s->driver, Bytes{65, 'x'});
    EXPECT_EQ(s->texts.Text(IdentityField::GpsFw), "-");
    Feed(*s->driver, Bytes{65, 'x', 'g', 'p', 's'});  // no link: every feature is on
    EXPECT_EQ(s->texts.Text(IdentityField::GpsFw), "gps");
}

TEST(IdentityMessages, ShortIdentityMessagesAreIgnored) {
    auto s = WithTexts(Model::k01);
    Feed(*s->driver, Bytes{61} + Rep(23, 'A'));  // one byte short
    // Message 77 needs 23 bytes after its id, so 22 are refused. The count of 0 calls below means
    // that not even an empty text was set.
    Feed(*s->driver, Bytes{77} + Rep(22, 0));
    EXPECT_EQ(s->texts.calls, 0);
    EXPECT_EQ(s->driver->GetIdentityBlock()[0], 0);
}

TEST(IdentityMessages, RadioModuleText) {
    auto s = WithTexts(Model::k04);
    Bytes block = Rep(24, '0');
    block[5] = 'R';
    block[10] = '2';
    // The block has to arrive first: its bytes 5 and 10 decide how the record in message 77 is
    // read.
    Feed(*s->driver, Bytes{61} + block);
    Bytes record = Rep(23, 0);
    std::memcpy(&record[8], "01A047", 6);
    Feed(*s->driver, Bytes{77} + record);
    EXPECT_EQ(s->texts.Text(IdentityField::SrdFw), "WB1R.01.047.0001");
}

TEST(IdentityMessages, Message131IsTheRadioVersionOnVariantN) {
    const Bytes radio = Bytes{131} + Txt("123456");
    for (Model m : kAllModels) {
        SCOPED_TRACE(ModelName(m));
        auto s = WithTexts(m);
        const bool family05 = m == Model::k05_94 || m == Model::k05_D2;
        // The fourth character of the version, 'N', becomes the variant letter, which must be
        // known before message 131 comes in.
        Feed(*s->driver, VersionMessage("QF1N.01.047.0000"));
        EXPECT_EQ(s->driver->GetVariantLetter(), 'N');
        EXPECT_EQ(s->driver->GetVersionText(), family05 ? "QF1N.01.047.0000-" : "QF1N.01.047.0000");
        Feed(*s->driver, radio);
        Bytes written;
        // The write message can be built in either case. Where 131 was taken as a radio version,
        // the parameter was never stored and its value is still 0.
        ASSERT_TRUE(s->driver->BuildWriteParameter(131, written));
        if (family05) {
            EXPECT_EQ(s->texts.Text(IdentityField::SrdFw), "<none>");
            EXPECT_TRUE(s->driver->IsPending(131, 0));
            // '1' is 0x31, and 0x31 & 0xCF leaves 0x01, so bits 4 and 5 of the received byte are
            // not written back.
            EXPECT_EQ(written, (Bytes{1, 131, '1' & 0xCF}));
        } else {
            EXPECT_EQ(s->texts.Text(IdentityField::SrdFw), "T12,-34,v5.6");
            EXPECT_FALSE(s->driver->IsPending(131, 0));
            EXPECT_EQ(written, (Bytes{1, 131, 0}));
        }
    }
    // Any other variant: the flags parameter.
    auto s = WithTexts(Model::k01);
    Feed(*s->driver, VersionMessage("QF1A.01.047.0000"));
    Feed(*s->driver, Bytes{131, 0xFF});
    EXPECT_TRUE(s->driver->IsPending(131, 0));
    EXPECT_EQ(s->texts.Text(IdentityField::SrdFw), "<none>");
}

TEST(IdentityMessages, SessionAnswer) {
    for (Model m : kAllModels) {
        auto d = MakeDriver(m);
        // Starting from 1, a value that neither answer produces, shows that the message without a
        // status byte really changes nothing.
        d->SetAccessState(1);
        Feed(*d, Bytes{76});  // no status byte: ignored
        EXPECT_EQ(d->GetAccessState(), 1);
        Feed(*d, Bytes{76, 0xFF});
        EXPECT_EQ(d->GetAccessState(), 2);
        Feed(*d, Bytes{76, 0x00});
        EXPECT_EQ(d->GetAccessState(), 3);
        EXPECT_EQ(d->PendingCount(), 0);
    }
}

TEST(IdentityMessages, SalesCodeOnlyInKvd05_94) {
    const Bytes m80 = Bytes{80, 12, 0, 11, 1, 2, 8} + Txt("RGB50EU1");
    // k05_94 goes first and fills the shared buffer, so the empty text expected of the next two
    // models also depends on MakeDriver clearing it.
    for (Model m : {Model::k05_94, Model::k05_D2, Model::k04}) {
        auto d = MakeDriver(m);  // clears the sales-code buffer
        Feed(*d, m80);
        EXPECT_STREQ(g_identification.salesCode, m == Model::k05_94 ? "RGB50EU1" : "")
            << ModelName(m);
        EXPECT_EQ(d->PendingCount(), 0);
    }
}

TEST(IdentityMessages, ControlAnswerOfTheFamilyFive) {
    auto d = MakeDriver(Model::k05_D2);
    Feed(*d, Bytes{71, 0x12, 0x34});
    // The high byte comes first: 0x12 * 256 + 0x34 = 0x1234. The cast relies on the k05_D2 driver
    // being a kvd05_94 as well.
    EXPECT_EQ(static_cast<kvd05_94&>(*d).GetControlAnswer(), 0x1234);
    Feed(*d, Bytes{71, 0x56});  // short: ignored
    EXPECT_EQ(static_cast<kvd05_94&>(*d).GetControlAnswer(), 0x1234);
    EXPECT_EQ(d->PendingCount(), 0);
}

}  // namespace
