// The 05 family's file service from the device's side: control commands make
// the device send its requests (79); the program's answers (48) are recorded.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"

namespace emutest {
namespace {

TEST(FileService, CommandsSendTheRequestsOfTheFileService) {
    struct Case {
        const char* command;
        const char* args;
        Bytes request;
    };
    // Handles may be decimal or 0x hex and go out as four bytes, high byte first: 0x1234 becomes
    // 00 00 12 34. In a write the byte count of the data follows, which is 0 for "7 ".
    const Case cases[] = {
        {"file-open", "log.txt wb", Cat({{79, 0, 7}, Text("log.txt"), {2}, Text("wb")})},
        {"file-write", "0x1234 414243", {79, 1, 0, 0, 0x12, 0x34, 3, 'A', 'B', 'C'}},
        {"file-write", "7 ", {79, 1, 0, 0, 0, 7, 0}},
        {"file-close", "4294967295", {79, 3, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (uint16_t product : {11, 12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args);
            // Control does not empty the host's record as Talk does, so a new device keeps each
            // comparison to one request.
            Device d(product);
            EXPECT_EQ(d.Control(c.command, c.args), "ok");
            EXPECT_EQ(d.host.sent, std::vector<Bytes>{c.request});
        }
    }
}

TEST(FileService, BadArgumentsAreErrorsAndSendNothing) {
    // A message may have 255 bytes. An open request adds 4 bytes to name and mode, so 251 + 1 + 4
    // is 256; a write adds 7, so 249 data bytes also give 256. A handle must fit 32 bits, which
    // 0x100000000 just exceeds.
    const std::pair<const char*, std::string> cases[] = {
        {"file-open", "only-a-name"},
        {"file-open", std::string(251, 'n') + " w"},  // 256 bytes
        {"file-write", "12 4"},                          // odd hex
        {"file-write", "12 zz"},
        {"file-write", "handle 00"},
        {"file-write", "0x100000000 00"},
        {"file-write", "1 " + std::string(2 * 249, 'a')},  // one byte too many
        {"file-close", ""},
        {"file-close", "1 2"},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(std::string(command) + " " + args.substr(0, 20));
        Device d(11);
        EXPECT_EQ(d.Control(command, args).rfind("error", 0), 0u);
        EXPECT_TRUE(d.host.sent.empty());
    }
    Device d(11);
    // 248 data bytes plus 7, and in the next call 250 + 1 + 4, give exactly 255, the longest
    // accepted.
    EXPECT_EQ(d.Control("file-write", "1 " + std::string(2 * 248, 'a')), "ok");
    EXPECT_EQ(d.Control("file-open", std::string(250, 'n') + " w"), "ok");
    ASSERT_EQ(d.host.sent.size(), 2u);
    EXPECT_EQ(d.host.sent[0].size(), 255u);
    EXPECT_EQ(d.host.sent[1].size(), 255u);
}

TEST(FileService, AnswersAreRecordedInOrder) {
    Device d(12);
    // After 48 come the kind (0 open, 1 write, 3 close), then handle and value, four bytes each,
    // high byte first.
    d.Talk({48, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0});
    d.Talk({48, 1, 0, 0, 0x12, 0x34, 0, 0, 0, 3});
    d.Talk({48, 3, 0, 0, 0x12, 0x35, 0xFF, 0xFF, 0xFF, 0xFF});
    // Too short to hold a handle; it still takes its place in the list, with its bytes and an
    // error.
    d.Talk({48, 0, 0});
    nlohmann::json answers = nlohmann::json::parse(d.Control("file-answers"));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0]["kind"], "open");
    EXPECT_EQ(answers[0]["handle"], 0x1234);
    EXPECT_EQ(answers[1]["kind"], "write");
    EXPECT_EQ(answers[1]["value"], 3);
    EXPECT_EQ(answers[2]["kind"], "close");
    EXPECT_EQ(answers[2]["handle"], 0x1235);
    EXPECT_EQ(answers[2]["value"], 0xFFFFFFFFu);
    EXPECT_EQ(answers[3]["hex"], "300000");
    EXPECT_TRUE(answers[3].contains("error"));
    EXPECT_EQ(d.Control("file-answers-clear"), "ok");
    EXPECT_EQ(d.Control("file-answers"), "[]");
}

TEST(FileService, OnlyThe05FamilyHasIt) {
    for (uint16_t product : {4, 7, 8, 9, 10}) {
        Device d(product);
        // This text comes from Device::Control when the firmware does not take the command.
        EXPECT_EQ(d.Control("file-open", "a w"), "<not a model command>");
        d.Talk({48, 0, 0, 0, 0, 1, 0, 0, 0, 0});
        EXPECT_EQ(d.firmware->Refused().size(), 1u);
    }
}

}  // namespace
}  // namespace emutest
