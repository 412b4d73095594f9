// Who a device says it is: the identity block, the firmware version text, the
// radio-module record, IMEI, GSM and GPS versions and the sales code, and the
// texts and capabilities derived from them. Pure functions: every one reads
// only the bytes it is given and never past the length it is told.
#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

namespace identity {

constexpr int kBlockSize = 24;         // identity block, message 61 bytes 1 to 24
constexpr int kRadioRecordSize = 23;   // radio-module record, message 77 bytes 1 to 23
constexpr int kVersionTextSize = 200;  // version text buffer, NUL included
constexpr int kSalesCodeSize = 9;      // 8 characters and a NUL

// Capability mask of the block's hardware code (looked up by its second
// character, block byte 5); 0 for a code the family does not know.
uint8_t HardwareMask(const uint8_t block[kBlockSize]);
// The hardware codes that carry a short-range radio module.
bool HasRadioModule(const uint8_t block[kBlockSize]);
// Feature 0 to 5 from the block; feature 6 only when withFeature6 (05 family).
bool Feature(int feature, const uint8_t block[kBlockSize], bool withFeature6);

// The firmware name in message 0: the fifth NUL-terminated field after the id.
// First form: true when that field ends within the first 201 bytes scanned.
// What was copied stays in text in either case.
bool ParseVersionFirstForm(const uint8_t* message, int length, char text[kVersionTextSize]);
// Second form: field 4, "-", and for a message longer than 55 bytes field 5.
struct VersionParse {
    bool field4 = false;    // field 4 was found and terminated
    bool complete = false;  // the whole text was found
};
VersionParse ParseVersionSecondForm(const uint8_t* message, int length,
                                    char text[kVersionTextSize]);
// Fourth character of a version text ('N': firmware without settings support).
char VariantLetter(const char* versionText);

// "Device Serial Number": 14 characters of the block.
wxString SerialFirstForm(const uint8_t block[kBlockSize]);   // bytes 0-5, 16-23
wxString SerialSecondForm(const uint8_t block[kBlockSize]);  // bytes 0-5, 14-15, 18-23

// Message 63: up to the first NUL, at most 16 characters, byte by byte.
wxString ImeiText(const uint8_t* message, int length);
// Message 64: at most maxChars from byte 1, every "REVISION" shown as "Rev ".
wxString GsmText(const uint8_t* message, int length, int maxChars);
// Message 65: 20 characters from byte 2; with searchGsd4 a "GSD4" starting at
// bytes 1 to 20 moves the start to byte 4.
wxString GpsText(const uint8_t* message, int length, bool searchGsd4);
// "SRD FW" from the identity block and the radio-module record.
wxString RadioModuleText(const uint8_t block[kBlockSize], const uint8_t record[kRadioRecordSize]);
// Message 131 on firmware variant 'N': "T" b1 b2 ",-" b3 b4 ",v" b5 "." b6.
// False (nothing built) when the message holds fewer than six bytes after its id.
bool RadioVersionText(const uint8_t* message, int length, wxString& text);

// Message 80: class 12, item 11, kind 1, bytes 5 and 6 equal to 2 and 8 carry
// the 8-character sales code in bytes 7 to 14. False for any other content.
bool ParseSalesCode(const uint8_t* message, int length, char code[kSalesCodeSize]);

// A device text converted with the default multibyte conversion; bytes that
// conversion cannot take are shown one by one instead of losing the text.
wxString FromDevice(const std::string& text);

}  // namespace identity
