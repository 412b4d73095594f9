// The embedded firmware images: names, sizes, and S-record texts that the boot
// loaders can take line by line. Each image is also read back by srec_info, an
// S-record reader that shares nothing with the generator.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExpectedPackage.h"
#include "package/FirmwareImage.h"

namespace {

constexpr std::size_t kMaxLineWithCr = 215;

struct Record {
    char type;         // digit after 'S'
    std::string hex;   // everything after "S<type>", without CR LF
};

// Splits a text into CR LF lines; any other line end is a failure.
::testing::AssertionResult SplitRecords(const char* text, std::size_t size,
                                        std::vector<Record>& records) {
    std::size_t start = 0;
    while (start < size) {
        const char* lf = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        if (lf == nullptr) return ::testing::AssertionFailure() << "last line has no LF";
        const std::size_t end = static_cast<std::size_t>(lf - text);
        if (end == start || text[end - 1] != '\r')
            return ::testing::AssertionFailure()
                   << "line at byte " << start << " does not end in CR LF";
        const std::string line(text + start, end - 1 - start);
        if (line.size() + 1 > kMaxLineWithCr)
            return ::testing::AssertionFailure() << "line at byte " << start << " has "
                                                 << line.size() + 1 << " characters with CR";
        if (line.size() < 4 || line[0] != 'S' || line.find('\r') != std::string::npos)
            return ::testing::AssertionFailure() << "line at byte " << start << " is not a record";
        records.push_back({line[1], line.substr(2)});
        start = end + 1;
    }
    return ::testing::AssertionSuccess();
}

std::string HexToText(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs srec_info on a copy of the text written to disk; returns its exit code
// and its output (stdout and stderr).
int RunSrecInfo(const std::string& text, unsigned index, std::string& output) {
    const std::string path =
        ::testing::TempDir() + "kvd_package_image_" + std::to_string(index) + ".s19";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string command = std::string("\"") + KVD_SREC_INFO + "\" \"" + path + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    std::remove(path.c_str());
    return status;
}

class PackageImage : public ::testing::TestWithParam<unsigned> {
protected:
    const FirmwareImage& image() const { return kFirmwarePackage[GetParam()]; }
    const ExpectedImage& expected() const { return kExpectedPackage[GetParam()]; }
};

TEST(PackageTable, HasTheExpectedImageCount) {
    ASSERT_EQ(kExpectedImageCount, kFirmwareImageCount);
}

TEST_P(PackageImage, NameAndSizeMatchTheTable) {
    EXPECT_STREQ(expected().name, image().name);
    ASSERT_NE(nullptr, image().text);
    // size counts the text without its NUL, and the text holds no other NUL.
    EXPECT_EQ(image().size, std::strlen(image().text));
    if (KVD_STAND_IN_IMAGES) {
        EXPECT_EQ(expected().standInSize, image().size);
    }
}

TEST_P(PackageImage, IsAnSRecordTextOfItsLine) {
    std::vector<Record> records;
    ASSERT_TRUE(SplitRecords(image().text, image().size, records));
    ASSERT_GE(records.size(), 3u);

    EXPECT_EQ('0', records.front().type) << "first record";
    const std::string& header = records.front().hex;
    if (KVD_STAND_IN_IMAGES) {  // count, 16-bit address, name, checksum
        EXPECT_EQ(expected().name, HexToText(header.substr(6, header.size() - 8)));
    }

    const char endType = expected().dataType == '3' ? '7' : '8';
    EXPECT_EQ(endType, records.back().type) << "last record";
    for (std::size_t i = 1; i + 1 < records.size(); ++i)
        ASSERT_EQ(expected().dataType, records[i].type) << "record " << i;

    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& hex = records[i].hex;
        ASSERT_EQ(std::string::npos, hex.find_first_not_of("0123456789ABCDEFabcdef"))
            << "record " << i;
        ASSERT_EQ(0u, hex.size() % 2) << "record " << i;
        ASSERT_EQ(std::stoul(hex.substr(0, 2), nullptr, 16), hex.size() / 2 - 1)
            << "count field of record " << i;
    }
}

TEST_P(PackageImage, IsReadBackBySrecInfo) {
    if (std::strlen(KVD_SREC_INFO) == 0) GTEST_SKIP() << "srec_info not installed";
    std::string output;
    const int status = RunSrecInfo(std::string(image().text, image().size), GetParam(), output);
    // A bad checksum, a malformed record or a gap in the addresses shows here.
    ASSERT_EQ(0, status) << output;
    EXPECT_EQ(std::string::npos, output.find("srec_info:")) << output;
    EXPECT_NE(std::string::npos, output.find("Format: Motorola S-Record")) << output;
    if (KVD_STAND_IN_IMAGES) {
        EXPECT_NE(std::string::npos,
                  output.find(std::string("Header: \"") + expected().name + "\""))
            << output;
        // One contiguous, ascending block of data.
        const std::size_t data = output.find("Data:");
        ASSERT_NE(std::string::npos, data) << output;
        EXPECT_EQ(std::string::npos, output.find('\n', output.find('\n', data) + 1)) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(All, PackageImage, ::testing::Range(0u, kFirmwareImageCount));

// The texts are constant data of the program image, not copies made at
// start-up: writing to one faults.
TEST(PackageTableDeathTest, ImageTextsAreReadOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile char* text = const_cast<volatile char*>(kFirmwarePackage[0].text);
    EXPECT_DEATH(text[0] = 'X', "");
}

}  // namespace
