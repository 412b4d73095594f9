// The names of the locks between program instances: one file name per serial
// number and per boot identity, whatever the device sends as its serial.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devices/DeviceLocks.h"

namespace {

// A file name of letters, digits, '-' and '_' before its ".lock".
bool PlainFileName(const std::string& name) {
    const std::string suffix = ".lock";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(),
                                                     suffix) != 0)
        return false;
    for (size_t i = 0; i + suffix.size() < name.size(); ++i) {
        const char c = name[i];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

TEST(DeviceLocks, EverySerialNumberHasAFileNameOfItsOwn) {
    const wchar_t* const serials[] = {
        L"00001111", L"00001112", L"1.0.0.0.0.0.A", L"1_0_0_0_0_0_A", L"a/b", L"a\\b",
        L"a_002fb", L"..", L"", L"\u00e9t\u00e9", L"x y"};
    std::set<std::string> names;
    for (const wchar_t* serial : serials) {
        const std::string name = SerialLockName(serial);
        EXPECT_TRUE(PlainFileName(name)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), sizeof serials / sizeof serials[0]);
    EXPECT_EQ(SerialLockName(L"00001111"), SerialLockName(L"00001111"));
    EXPECT_TRUE(PlainFileName(SerialLockName(nullptr)));
}

// One boot identity per product: two products that share a boot-loader serial
// number still lock apart; a product the table does not know gets a name too.
TEST(DeviceLocks, BootIdentityIsPerProduct) {
    std::set<std::string> names;
    const uint16_t products[] = {4, 7, 8, 9, 10, 11, 12, 99};
    for (uint16_t product : products) {
        const std::string name = BootIdentityLockName(product);
        EXPECT_TRUE(PlainFileName(name)) << name;
        EXPECT_NE(name, SerialLockName(L"12345678"));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), sizeof products / sizeof products[0]);
}

}  // namespace
