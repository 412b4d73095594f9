// The message ids of the device protocol and the builders of the few program
// messages whose layout is more than an id and a byte. Byte 0 of every message
// is its id; the device acknowledges each message of the program with 0xFF.
#pragma once

#include <cstdint>
#include <vector>

namespace msg {

// Program to device.
constexpr uint8_t kWriteScalar = 1;          // 1, id, value
constexpr uint8_t kWriteElement = 2;         // 2, id, element, value
constexpr uint8_t kRequestParameter = 3;     // 3, id
constexpr uint8_t kRequestVersionText = 13;  // answer: kVersionText
constexpr uint8_t kRequestImei = 14;         // answer: kImei
constexpr uint8_t kRequestGsmVersion = 15;   // answer: kGsmVersion
constexpr uint8_t kRequestGpsVersion = 16;   // answer: kGpsVersion
constexpr uint8_t kRequestIdentity = 19;     // answer: kIdentityBlock
constexpr uint8_t kControl = 0x20;           // 0x20, code
constexpr uint8_t kLevel = 41;               // 41, level
constexpr uint8_t kRequestRadioModule = 43;  // answer: kRadioModule
constexpr uint8_t kSession = 0x2C;           // 0x2C, one of the session codes
constexpr uint8_t kSessionStart = 0xAA;
constexpr uint8_t kSessionPassword = 0x55;
constexpr uint8_t kSessionChangePassword = 0xCC;
constexpr uint8_t kSessionEnd = 0xDD;
constexpr uint8_t kFileAnswer = 48;  // answer of the 05 family's file service

// Device to program.
constexpr uint8_t kVersionText = 0;
constexpr uint8_t kIdentityBlock = 61;
constexpr uint8_t kImei = 63;
constexpr uint8_t kGsmVersion = 64;
constexpr uint8_t kGpsVersion = 65;
constexpr uint8_t kControlAnswer = 71;  // answer to control command 0x20, 0x03
constexpr uint8_t kAccessAnswer = 76;   // 0xFF granted, anything else: password
constexpr uint8_t kRadioModule = 77;
constexpr uint8_t kFileRequest = 79;
constexpr uint8_t kSalesCode = 80;
constexpr uint8_t kRadioVersion = 131;  // radio version on firmware variant 'N'
constexpr uint8_t kAcknowledge = 0xFF;

// The sales-code request: control command 0x0F with its two argument bytes.
constexpr uint8_t kSalesCodeRequest[] = {kControl, 0x0F, 0x01, 0x02};

// The settings' ids. An update asks for ids 3 to 60, then 120 to 203, and
// writes back what arrived of ids 4 to 202; 3, the device name, is written on
// its own after the verify. MarkAllPending marks ids 4 to 59 and 120 to 202.
struct IdRange {
    int first;
    int last;
};
constexpr IdRange kReadRanges[] = {{3, 60}, {120, 203}};
constexpr IdRange kWriteRange = {4, 202};
constexpr IdRange kMarkRanges[] = {{kWriteRange.first, kReadRanges[0].last - 1},
                                   {kReadRanges[1].first, kWriteRange.last}};
constexpr int kDeviceName = 3;

constexpr int kPasswordBytes = 16;

// Byte i is the low 8 bits of character i, 0xFF behind the end of the text;
// characters beyond the sixteenth are not sent. A null password is empty.
void PasswordBytes(const wchar_t* password, uint8_t out[kPasswordBytes]);
// 0x2C, 0x55, the 16 password bytes (18 bytes).
std::vector<uint8_t> PasswordMessage(const wchar_t* password);
// 0x2C, 0xCC, 16 bytes of the old and 16 of the new password (34 bytes).
std::vector<uint8_t> ChangePasswordMessage(const wchar_t* oldPassword, const wchar_t* newPassword);

}  // namespace msg
