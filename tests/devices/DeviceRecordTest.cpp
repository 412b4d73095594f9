// Filling record fields from USB strings of any length and content.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/WideText.h"
#include "devices/DeviceRecord.h"

namespace {

TEST(DeviceRecord, SerialValueIsTheLeadingDecimalNumber) {
    const struct {
        const wchar_t* serial;
        int32_t value;
    } cases[] = {
        {L"00001234", 1234},
        {L"1.0.0.0.0.0.A", 1},
        {L"12345678", 12345678},
        {L"A1234", 0},
        {L"-5", 0},
        {L"", 0},
        {nullptr, 0},
        {L"2147483647", INT32_MAX},
        // Longer numbers than the field holds stay at its largest value.
        {L"2147483648", INT32_MAX},
        {L"99999999999999999999999", INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, LeadingDecimalValue(c.serial)) << (c.serial ? Narrow(c.serial) : "null");
}

TEST(DeviceRecord, FieldsTakeAtMostTheirLimitAndStayTerminated) {
    DeviceInfo d = EmptyDeviceInfo();
    const std::wstring longSerial(40, L'7');
    CopyWideField(d.serialNumber, longSerial.c_str(), kMaxSerialChars);
    EXPECT_EQ(std::string(19, '7'), Narrow(d.serialNumber));

    const std::wstring longName(300, L'n');
    CopyWideField(d.productName, longName.c_str(), kMaxProductNameChars);
    EXPECT_EQ(std::string(99, 'n'), Narrow(d.productName));

    CopyWideField(d.productName, static_cast<const wchar_t*>(nullptr), kMaxProductNameChars);
    EXPECT_EQ("", Narrow(d.productName));

    // 8-bit text is widened byte by byte and cut to the field.
    const std::string longText(250, 'x');
    CopyWideField(d.imageName, longText.c_str());
    EXPECT_EQ(std::string(199, 'x'), Narrow(d.imageName));
}

}  // namespace
