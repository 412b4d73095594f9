// Session access from the device's side: 76 0xFF only without a password or
// after the right one; settings only inside a granted session.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "sim/devsim/models/Session.h"

namespace emutest {
namespace {

// Drives an emulated device through whole message exchanges and checks three things: the answers
// Talk returns, the firmware's list of refused messages and the settings dump. A password message
// gets no answer of its own, so its effect shows only in the reply to the next start. A password
// change does answer directly. Ending the session or blanking the settings closes it again, so the
// order of messages within a test matters.
const Bytes kStart = {0x2C, 0xAA}, kEnd = {0x2C, 0xDD};
const Bytes kGranted = {76, 0xFF}, kRequired = {76, 0x00};

// Sends the bytes as given, without padding or a length check, so a test can put an exact encoding
// on the wire. The text overload below first runs the password through devsim::PasswordBytes.
Bytes Password(const Bytes& sixteen) { return Cat({{0x2C, 0x55}, sixteen}); }
Bytes Password(const std::string& text) {
    auto b = devsim::PasswordBytes(text);
    return Password(Bytes(b.begin(), b.end()));
}

FirmwareIdentity WithPassword(const std::string& password) {
    FirmwareIdentity id;
    id.password = password;
    return id;
}

TEST(Session, WithoutPasswordStartIsGrantedAndSettingsNeedIt) {
    Device d(8);
    d.firmware->SeedSettings(1);
    EXPECT_TRUE(d.Talk({3, 4}).empty());  // no session yet
    EXPECT_TRUE(d.Talk({1, 4, 9, 9, 9, 9}).empty());
    EXPECT_TRUE(d.Talk({41, 5}).empty());
    nlohmann::json seeded = d.firmware->DumpSettings();
    // The read, the write and the 41 message are each recorded as refused, though none was
    // answered.
    EXPECT_EQ(d.firmware->Refused().size(), 3u);

    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kGranted});
    EXPECT_EQ(d.Talk({3, 4}).size(), 1u);
    EXPECT_EQ(d.firmware->DumpSettings(), seeded);  // the refused write left no trace

    EXPECT_TRUE(d.Talk(kEnd).empty());
    EXPECT_TRUE(d.Talk({3, 4}).empty());
}

TEST(Session, PasswordDecidesTheNextStart) {
    Device d(4, WithPassword("secret"));
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
    EXPECT_TRUE(d.Talk(Password("wrong")).empty());  // no answer of its own
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
    EXPECT_TRUE(d.Talk({3, 4}).empty());
    EXPECT_TRUE(d.Talk(Password("secret")).empty());
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kGranted});
    EXPECT_EQ(d.Talk({3, 4}).size(), 1u);
    // Ending the session forgets the login.
    d.Talk(kEnd);
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
    // A wrong password after a right one closes the door again.
    d.Talk(Password("secret"));
    // Differs from the right password only in the case of its last letter, so the comparison has
    // to be case-sensitive.
    d.Talk(Password("secreT"));
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
}

TEST(Session, PasswordBytesAreTheLowBytesOfTheFirstSixteenCharacters) {
    struct Case {
        const char* what;
        std::string configured;
        Bytes sent;
    };
    // The sent bytes are spelled out by hand, so the encoding is checked without relying on
    // PasswordBytes. In the last case the UTF-8 pair C3 A4 is U+00E4 and gives E4, and E2 82 AC is
    // U+20AC and keeps only AC: five characters, then eleven 0xFF up to sixteen.
    const Case cases[] = {
        {"short", "abc", Cat({Text("abc"), Fill(0xFF, 13)})},
        {"cut to 16", "0123456789abcdefXYZ", Text("0123456789abcdef")},
        {"characters above 0x7F", "p\xC3\xA4ss\xE2\x82\xAC",
         Cat({{'p', 0xE4, 's', 's', 0xAC}, Fill(0xFF, 11)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d(11, WithPassword(c.configured));
        d.Talk(Password(c.sent));
        EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kGranted});
    }
}

TEST(Session, ChangePasswordNeedsTheOldOne) {
    Device d(12, WithPassword("old"));
    // The old password comes first, then the new: 2 + 16 + 16 = 34 bytes.
    auto change = [](const std::string& from, const std::string& to) {
        auto a = devsim::PasswordBytes(from), b = devsim::PasswordBytes(to);
        return Cat({{0x2C, 0xCC}, Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())});
    };
    EXPECT_EQ(d.Talk(change("bad", "new")), std::vector<Bytes>{kRequired});
    EXPECT_EQ(d.Talk(change("old", "new")), std::vector<Bytes>{kGranted});
    // Ending clears any login, so the starts below are decided only by the password sent just
    // before them.
    d.Talk(kEnd);
    d.Talk(Password("old"));
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
    d.Talk(Password("new"));
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kGranted});
    // An empty new password removes it.
    d.Talk(change("new", ""));
    d.Talk(kEnd);
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kGranted});
}

TEST(Session, MalformedSessionMessagesAreIgnored) {
    Device d(7, WithPassword("pw"));
    const Bytes malformed[] = {
        {0x2C},
        {0x2C, 0x55, 'p', 'w'},                        // password without its 16 bytes
        Cat({{0x2C, 0xCC}, Fill(0xFF, 16)}),           // change without the new password
        {0x2C, 0x77},                                  // unknown command
    };
    for (const Bytes& m : malformed) EXPECT_TRUE(d.Talk(m).empty());
    // Ignored towards the program, but each of the four messages is still recorded as refused.
    EXPECT_EQ(d.firmware->Refused().size(), std::size(malformed));
    EXPECT_EQ(d.Talk(kStart), std::vector<Bytes>{kRequired});
}

TEST(Session, BlankSettingsIsARestartThatEndsTheSession) {
    Device d(9);
    d.OpenSession();
    d.firmware->BlankSettings();
    EXPECT_FALSE(d.firmware->SessionOpen());
    EXPECT_TRUE(d.Talk({3, 4}).empty());
}

}  // namespace
}  // namespace emutest
