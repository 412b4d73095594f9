// The line a helper process prints for its device, read back by the scan that
// started it: what the device told arrives byte for byte, and a damaged line
// leaves the device as a device that did not answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/HelperIdentification.h"

namespace {

// A running kvd01 as the scan lists it, before its identification.
DeviceInfo Listed() {
    DeviceInfo d = RunningRecord(4, L"00004712");
    d.updateBlocked = 1;
    CopyWideField(d.firmwareVersion, kNoVersion);
    return d;
}

std::string HelperText(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) out += static_cast<char>(*text);
    return out;
}

TEST(HelperIdentification, WhatTheDeviceToldArrivesWhole) {
    const struct {
        const char* what;
        const char* version;
        const char* salesCode;
        const char* firmware;  // the list's column
        bool updatable;
    } cases[] = {
        {"a package firmware", "QF1A.01.047.0000", "RGB53EU", "01.047", true},
        {"spaces and bytes beyond ASCII", "QF1A 01.0\xff\x01 x", "a b", "01.0\xff\x01", false},
        {"no version text", "", "", "--.---", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceInfo told = Listed();
        CopyWideField(told.versionText, c.version);
        std::strncpy(told.salesCode, c.salesCode, sizeof told.salesCode - 1);
        for (size_t i = 0; i < sizeof told.identityBlock; ++i)
            told.identityBlock[i] = static_cast<uint8_t>(0xF0 + i);

        DeviceInfo d = Listed();
        DeviceScan scan;
        ASSERT_TRUE(ApplyHelperOutput("starting\n" + ToldLine(told) + "\n", d, scan));
        EXPECT_EQ(HelperText(d.versionText), c.version);
        EXPECT_STREQ(d.salesCode, c.salesCode);
        EXPECT_EQ(0, std::memcmp(d.identityBlock, told.identityBlock, sizeof d.identityBlock));
        EXPECT_EQ(HelperText(d.firmwareVersion), c.firmware);
        EXPECT_EQ(d.updateBlocked == 0, c.updatable);
        EXPECT_EQ(scan.updatable, c.updatable ? 1u : 0u);
    }
}

TEST(HelperIdentification, DeviceInUseElsewhereIsListedBusy) {
    DeviceInfo d = Listed();
    DeviceScan scan;
    ASSERT_TRUE(ApplyHelperOutput("busy kvd03-cli (process 12)\n", d, scan));
    EXPECT_EQ(scan.busy[L"00004712"], "kvd03-cli (process 12)");
    EXPECT_EQ(d.updateBlocked, 1);
    EXPECT_EQ(HelperText(d.packageVersion), "--.---");
}

TEST(HelperIdentification, DamagedLinesLeaveTheDeviceUnidentified) {
    const std::string block(48, '0');
    const std::string lines[] = {
        "",
        "told",
        "told - " + block,
        "told - " + block + " 41 42",
        "told zz " + block + " 41",
        "told 4 " + block + " 41",
        "told - 0011 41",
        "told 41414141414141414141 " + block + " 41",
        "told 4100 " + block + " 41",
        "identified 41",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        DeviceInfo d = Listed();
        const DeviceInfo before = d;
        DeviceScan scan;
        EXPECT_FALSE(ApplyHelperOutput(line + "\n", d, scan));
        EXPECT_EQ(0, std::memcmp(&d, &before, sizeof d)) << "the record changed";
        EXPECT_EQ(scan.updatable, 0u);
    }
}

}  // namespace
