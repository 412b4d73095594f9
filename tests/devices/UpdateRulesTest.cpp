// What an update decides from the device record alone.
#include <gtest/gtest.h>

#include <cwchar>

#include "common/Products.h"
#include "devices/DeviceRecord.h"
#include "devices/UpdateRules.h"

namespace {

// A record as the scan fills it.
DeviceInfo MakeDevice(uint16_t productId, const wchar_t* serial, const wchar_t* versionText) {
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = productId;
    CopyWideField(d.serialNumber, serial, kMaxSerialChars);
    d.serialValue = LeadingDecimalValue(serial);
    CopyWideField(d.productName, L"QUORVANTA", kMaxProductNameChars);
    CopyWideField(d.versionText, versionText);
    d.imageIndex = -1;
    return d;
}

struct BootCase {
    uint16_t productId;
    const wchar_t* serial;
    bool bootLoader;
};

TEST(UpdateRules, BootLoaderIsToldByWholeSerialNumber) {
    const BootCase cases[] = {
        {4, L"1.0.0.0.0.0.A", true},   // the generic boot-loader serial, any product
        {11, L"1.0.0.0.0.0.A", true},
        {4, L"1.0.0.0.0.0.B", false},
        {8, L"12345678", true},        // 04 and 05 families: the whole serial number
        {12, L"12345678", true},
        {12, L"1234567X", false},      // a running device whose serial starts alike
        {10, L"1234567", false},
        {9, L"123456789", false},
        {4, L"12345678", false},       // product 4 has no such boot loader
        {7, L"12345678", false},
        {13, L"12345678", false},
        {8, L"00001234", false},
    };
    for (const BootCase& c : cases) {
        const DeviceInfo d = MakeDevice(c.productId, c.serial, L"");
        EXPECT_EQ(RunsBootLoader(d), c.bootLoader)
            << "product " << c.productId << " serial " << wxString(c.serial);
    }
}

TEST(UpdateRules, VariantLetterNMeansNoSettings) {
    EXPECT_FALSE(FirmwareKeepsSettings("QF1N.01.017.0000"));
    EXPECT_TRUE(FirmwareKeepsSettings("QF1A.01.047.0000"));
    EXPECT_TRUE(FirmwareKeepsSettings("QFN"));    // no fourth character
    EXPECT_TRUE(FirmwareKeepsSettings(""));
    EXPECT_TRUE(FirmwareKeepsSettings("NNNn"));   // the letter is upper case
}

TEST(UpdateRules, TitleNamesDeviceAndChange) {
    DeviceInfo d = MakeDevice(4, L"00001234", L"QF1A.01.040.0000");
    wcscpy(d.imageName, L"QF1A.01.047.0000");
    EXPECT_EQ(UpdateTitle(d), "QUORVANTA: QF1A.01.040.0000  -->  QF1A.01.047.0000");
}

TEST(UpdateRules, FieldWithoutTerminatorStopsAtItsEnd) {
    wchar_t field[4] = {L'a', L'b', L'c', L'd'};
    EXPECT_EQ(FieldText(field), "abcd");
}

}  // namespace
