#include "drivers/Messages.h"

#include <cwchar>

namespace msg {

void PasswordBytes(const wchar_t* password, uint8_t out[kPasswordBytes]) {
    const size_t length = password ? std::wcslen(password) : 0;
    // "ab" gives 0x61, 0x62 and fourteen 0xFF bytes; a character 0x20AC is sent as 0xAC.
    for (int i = 0; i < kPasswordBytes; ++i)
        out[i] = size_t(i) < length ? uint8_t(uint32_t(password[i]) & 0xFF) : 0xFF;
}

std::vector<uint8_t> PasswordMessage(const wchar_t* password) {
    std::vector<uint8_t> m(2 + kPasswordBytes);
    m[0] = kSession;
    m[1] = kSessionPassword;
    PasswordBytes(password, &m[2]);
    return m;
}

std::vector<uint8_t> ChangePasswordMessage(const wchar_t* oldPassword, const wchar_t* newPassword) {
    std::vector<uint8_t> m(2 + 2 * kPasswordBytes);
    m[0] = kSession;
    m[1] = kSessionChangePassword;
    PasswordBytes(oldPassword, &m[2]);
    PasswordBytes(newPassword, &m[2 + kPasswordBytes]);
    return m;
}

}  // namespace msg
