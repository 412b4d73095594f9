// An image is checked whole before a device leaves its firmware: every line a
// valid S-record that fits one line message, and a terminating record.
#include <string>

#include <gtest/gtest.h>

#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"

namespace {

// Takes the length from the string itself, so an empty text reaches CheckImageText with size 0. A
// caller that only needs the verdict may leave error out.
bool Check(const std::string& text, std::string* error = nullptr) {
    return CheckImageText(text.data(), static_cast<uint32_t>(text.size()), error);
}

TEST(ImageCheck, EveryPackageImagePasses) {
    for (const FirmwareImage& image : kFirmwarePackage) {
        std::string error;
        EXPECT_TRUE(CheckImageText(image.text, image.size, &error)) << image.name << ": " << error;
    }
}

struct Case {
    const char* what;
    std::string text;
    bool good;
};

TEST(ImageCheck, FaultsAreFoundBeforeAnythingIsSent) {
    const std::string s0 = "S00600004844521B\r\n";  // header "HDR"
    // The count 06 covers two address bytes, three data bytes and the checksum. The checksum is
    // the ones' complement of the sum: 06+01+02+03 = 0C gives F3. The bad checksum row ends in F2
    // instead, and the type 4 row keeps F3 because the type digit is not summed.
    const std::string s1 = "S1060000010203F3\r\n";
    const std::string s9 = "S9030000FC\r\n";
    const std::string longData(2 * 123, 'A');         // 123 bytes of 0xAA: the line is too long
    const Case cases[] = {
        {"whole image", s0 + s1 + s9, true},
        {"LF line ends, no end after the last line", "S1060000010203F3\nS9030000FC", true},
        {"no terminating record", s0 + s1, false},
        {"record after the terminating one", s0 + s9 + s1, false},
        {"bad checksum", s0 + "S1060000010203F2\r\n" + s9, false},
        {"count does not match", s0 + "S1070000010203F3\r\n" + s9, false},
        {"not hex", s0 + "S10600000102G3F3\r\n" + s9, false},
        {"type 4", s0 + "S4060000010203F3\r\n" + s9, false},
        {"blank line", s0 + "\r\n" + s1 + s9, false},
        {"not a record", s0 + "hello\r\n" + s9, false},
        {"line beyond one message", s0 + "S17F0000" + longData + "00\r\n" + s9, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Check(c.text, &error), c.good) << c.what << ": " << error;
        // A refusal must also say why. The text is not compared, so its wording may change without
        // breaking the test.
        if (!c.good) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

}  // namespace
