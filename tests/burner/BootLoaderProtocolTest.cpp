// The boot-loader messages on their own: how answers are told apart and how
// the image text is cut into line messages.
#include "update/BootLoaderProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using bootloader::Answer;
using bootloader::LineStatus;

namespace {

struct AnswerCase {
    const char* bytes;  // may hold more than 'length' bytes: the rest must not count
    int length;
    const char* marker;
    Answer expected;
};

TEST(BootLoaderAnswer, ClassifiedAsPrefixesInOrder) {
    const AnswerCase cases[] = {
        {"_NL_", 4, "_KVD01", Answer::NextLine},
        {"_OK_", 4, "_KVD01", Answer::Accepted},
        {"_ER_", 4, "_KVD01", Answer::Rejected},
        {"_SNO_12345678", 13, "_KVD01", Answer::SerialNumber},
        {"_OK_trailing", 12, "_KVD01", Answer::Accepted},
        {"_KVD01", 6, "_KVD01", Answer::Marker},
        {"_K5_BOOT_V1.07", 14, "_K5_BOOT_V", Answer::Marker},
        // Shorter than what it resembles: the bytes beyond the length do not count.
        {"_OK_", 3, "_KVD01", Answer::None},
        {"_SNO_", 4, "_KVD01", Answer::None},
        {"_KVD01", 5, "_KVD01", Answer::None},
        {"_K5_BOOT", 8, "_K5_BOOT_V", Answer::None},
        // Another model's marker, a lower-case answer, nothing at all.
        {"_KVD04", 6, "_KVD03", Answer::None},
        {"_ok_", 4, "_KVD01", Answer::None},
        {"", 0, "_KVD01", Answer::None},
        // No marker to look for: nothing is taken for one.
        {"_KVD01", 6, "", Answer::None},
        // A marker that starts like a fixed answer still loses to it.
        {"_NL_X", 5, "_NL_X", Answer::NextLine},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(std::string(c.bytes, c.length) + " / marker " + c.marker);
        EXPECT_EQ(bootloader::ClassifyAnswer(c.bytes, c.length, c.marker, std::strlen(c.marker)),
                  c.expected);
    }
}

// Builds every line message of a text; the text lives in an exact-size heap
// block (no NUL after it), so a read past its end shows under AddressSanitizer.
struct Cut {
    std::vector<std::string> messages;
    LineStatus last;
};

Cut CutText(const std::string& text) {
    std::vector<char> exact(text.begin(), text.end());
    std::unique_ptr<char[]> block(new char[exact.size() + (exact.empty() ? 1 : 0)]);
    if (!exact.empty()) std::memcpy(block.get(), exact.data(), exact.size());
    Cut cut;
    uint32_t consumed = 0;
    uint8_t message[1024];
    for (;;) {
        int length = 0;
        cut.last = bootloader::BuildLineMessage(block.get(), static_cast<uint32_t>(exact.size()),
                                                consumed, message, length);
        if (cut.last != LineStatus::Ready) break;
        EXPECT_EQ(message[length], 0) << "a NUL follows the message";
        cut.messages.emplace_back(reinterpret_cast<const char*>(message), length);
    }
    return cut;
}

const std::string kPrefix = "\xFC" "FW_SRE";

TEST(BootLoaderLine, LineEndsBecomeCarriageReturns) {
    // CR LF: the stored CR stays, the LF becomes a second CR.
    Cut crlf = CutText("S00600004844521B\r\nS9030000FC\r\n");
    ASSERT_EQ(crlf.messages.size(), 2u);
    EXPECT_EQ(crlf.messages[0], kPrefix + "S00600004844521B\r\r");
    EXPECT_EQ(crlf.messages[1], kPrefix + "S9030000FC\r\r");
    EXPECT_EQ(crlf.last, LineStatus::TextEnded);

    // LF only: one CR.
    Cut lf = CutText("S9030000FC\n");
    ASSERT_EQ(lf.messages.size(), 1u);
    EXPECT_EQ(lf.messages[0], kPrefix + "S9030000FC\r");

    // A last line without its line end still goes out, ended like the others,
    // and nothing past the text is read.
    Cut open = CutText("S00600004844521B\r\nS9030000FC");
    ASSERT_EQ(open.messages.size(), 2u);
    EXPECT_EQ(open.messages[1], kPrefix + "S9030000FC\r");
    EXPECT_EQ(open.last, LineStatus::TextEnded);

    // An empty text has no line at all.
    EXPECT_TRUE(CutText("").messages.empty());
    EXPECT_EQ(CutText("").last, LineStatus::TextEnded);

    // The type digit sits at message index 8.
    EXPECT_EQ(crlf.messages[1][8], '9');
}

TEST(BootLoaderLine, StopsAtTheGivenSize) {
    // A size shorter than the stored text ends the text there.
    const char text[] = "S9030000FC\r\nS1FFFFGARBAGE\r\n";
    uint32_t consumed = 0;
    uint8_t message[1024];
    int length = 0;
    ASSERT_EQ(bootloader::BuildLineMessage(text, 12, consumed, message, length), LineStatus::Ready);
    EXPECT_EQ(consumed, 12u);
    EXPECT_EQ(bootloader::BuildLineMessage(text, 12, consumed, message, length),
              LineStatus::TextEnded);
}

TEST(BootLoaderLine, AMessageMustFitOneFrame) {
    // 7 prefix bytes + the line + its end: 255 bytes is the most one frame carries.
    struct Case {
        size_t lineChars;  // characters before the line end
        const char* end;
        bool fits;
    };
    const Case cases[] = {
        {246, "\r\n", true},   // 7 + 246 + 2 = 255
        {247, "\r\n", false},  // 256
        {247, "\n", true},     // 7 + 247 + 1 = 255
        {248, "\n", false},    // 256
        {247, "", true},       // last line without line end: 255 with its CR
        {248, "", false},
        {900, "\r\n", false},  // far beyond; never more than the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lineChars) + " chars, end of " +
                     std::to_string(std::strlen(c.end)));
        const std::string good = "S9030000FC\r\n";
        const std::string line = "S1" + std::string(c.lineChars - 2, '0') + c.end;
        // A line without its end can only be the last one.
        Cut cut = CutText(good + line + (*c.end != '\0' ? good : ""));
        if (c.fits) {
            ASSERT_GE(cut.messages.size(), 2u);
            EXPECT_EQ(cut.messages[1].size(), 255u);
        } else {
            // The line before it went out; the long one stops everything.
            EXPECT_EQ(cut.messages.size(), 1u);
            EXPECT_EQ(cut.last, LineStatus::TooLong);
        }
    }
}

TEST(BootLoaderLine, TerminatingRecords) {
    const struct {
        const char* line;
        bool terminating;
    } cases[] = {
        {"S7050000000FA\r", true}, {"S8040000000FB\r", true}, {"S9030000FC\r", true},
        {"S00600004844521B\r", false}, {"S1130000\r", false}, {"S2140000\r", false},
        {"S3150000\r", false},  {"S5030001FB\r", false}, {"\r", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string message = kPrefix + c.line;
        EXPECT_EQ(bootloader::IsTerminatingRecord(reinterpret_cast<const uint8_t*>(message.data()),
                                                  static_cast<int>(message.size())),
                  c.terminating);
    }
}

}  // namespace
