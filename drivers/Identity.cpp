#include "drivers/Identity.h"

#include <cstdio>
#include <cstring>

#include <wx/intl.h>
#include <wx/strconv.h>

namespace identity {
namespace {

struct HardwareCode {
    uint8_t second;  // second character of the code
    uint8_t mask;    // bit 0 GPS possible, 1 feature 2, 2 feature 1, 3 radio module
};

// 0xFF: an unprogrammed block (both code bytes 0xFF).
constexpr HardwareCode kHardwareCodes[] = {
    {0xFF, 31}, {'1', 21}, {'2', 23}, {'3', 20}, {'4', 22}, {'5', 23}, {'6', 31}, {'7', 23},
    {'8', 31},  {'9', 29}, {'A', 20}, {'B', 28}, {'C', 29}, {'D', 21}, {'E', 21}, {'F', 23},
    {'G', 20},  {'H', 22}, {'I', 23}, {'J', 31}, {'K', 29}, {'L', 20}, {'M', 28}, {'N', 29},
    {'O', 21},  {'P', 21}, {'Q', 7},  {'R', 15}, {'S', 30},
};
// A code missing from the table would silently get mask 0 and lose its features, so a changed
// count stops the build.
static_assert(sizeof kHardwareCodes / sizeof kHardwareCodes[0] == 29, "29 hardware codes");

constexpr int kVersionScan = 201;  // bytes of message 0 scanned after the id

// Bytes [from, from + maxChars) of the message up to the first NUL.
std::string TextAt(const uint8_t* message, int length, int from, int maxChars) {
    std::string s;
    // The length is tested before the byte is read, so a start behind the message's end gives an
    // empty text.
    for (int i = from; i < length && i < from + maxChars && message[i] != 0; ++i)
        s.push_back(char(message[i]));
    return s;
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contained the searched
    // text could not loop forever.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Copies the bytes of one NUL-terminated field of message 0 into text at *out.
// Returns true when the field's NUL was reached within the scan.
bool CopyField(const uint8_t* message, int end, int& pos, char* text, int& out) {
    for (; pos < end; ++pos) {
        if (message[pos] == 0) {
            ++pos;
            return true;
        }
        // Bytes that do not fit are dropped, but the position still moves on, so the next field
        // starts in the right place. The last byte of text is left for the NUL.
        if (out < kVersionTextSize - 1) text[out++] = char(message[pos]);
    }
    return false;
}

// Skips fields 0 to 3; returns false when the scan ends first.
bool SkipFields(const uint8_t* message, int end, int& pos, int fields) {
    // Each NUL ends one field, so an empty field counts too. On success pos is at the first byte
    // of the next field.
    while (fields > 0 && pos < end)
        if (message[pos++] == 0) --fields;
    return fields == 0;
}

int ScanEnd(const uint8_t* message, int length) {
    // An end of 1 equals the parsers' starting position, so their loops do not run and a null
    // message is not read.
    if (!message || length <= 1) return 1;
    return length < 1 + kVersionScan ? length : 1 + kVersionScan;
}

}  // namespace

uint8_t HardwareMask(const uint8_t block[kBlockSize]) {
    for (const HardwareCode& c : kHardwareCodes)
        if (c.second == block[5]) return c.mask;
    return 0;
}

bool HasRadioModule(const uint8_t block[kBlockSize]) {
    // Apart from the unprogrammed code, exactly the codes with mask bit 3.
    return block[5] != 0xFF && (HardwareMask(block) & 0x08) != 0;
}

bool Feature(int feature, const uint8_t block[kBlockSize], bool withFeature6) {
    // The mask says what the hardware can have; for features 0, 2, 3 and 4 a block byte must
    // confirm it. Code '3' has mask 20, which leaves features 1 and 5 whatever the other bytes
    // hold.
    const uint8_t m = HardwareMask(block);
    switch (feature) {
    case 0: return (m & 0x01) && block[6] == '1';
    case 1: return (m & 0x04) != 0;
    case 2: return (m & 0x02) && block[7] == 'A';
    case 3: return (m & 0x08) && block[11] == '1';
    case 4: return (m & 0x08) && (block[10] == '2' || block[10] == '3');
    case 5: return true;
    case 6: return withFeature6 && (m & 0x80) && block[13] != '0';
    default: return false;
    }
}

bool ParseVersionFirstForm(const uint8_t* message, int length, char text[kVersionTextSize]) {
    // Zeroing the whole buffer also terminates the text, since CopyField adds no NUL.
    std::memset(text, 0, kVersionTextSize);
    const int end = ScanEnd(message, length);
    int pos = 1, out = 0;
    if (!SkipFields(message, end, pos, 4)) return false;
    return CopyField(message, end, pos, text, out);
}

VersionParse ParseVersionSecondForm(const uint8_t* message, int length,
                                    char text[kVersionTextSize]) {
    VersionParse r;
    std::memset(text, 0, kVersionTextSize);
    const int end = ScanEnd(message, length);
    int pos = 1, out = 0;
    if (!SkipFields(message, end, pos, 4) || !CopyField(message, end, pos, text, out)) return r;
    r.field4 = true;
    if (out < kVersionTextSize - 1) text[out++] = '-';
    // A short message carries the firmware name only; a long one adds its build.
    r.complete = length <= 55 || CopyField(message, end, pos, text, out);
    return r;
}

char VariantLetter(const char* versionText) {
    if (!versionText) return 0;
    // Stops at an early NUL so that index 3 is not read behind a shorter text: "AB" gives 0,
    // "ABCD" gives 'D'.
    for (int i = 0; i < 3; ++i)
        if (versionText[i] == 0) return 0;
    return versionText[3];
}

wxString SerialFirstForm(const uint8_t block[kBlockSize]) {
    const int order[] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23};
    std::string s;
    for (int i : order) {
        // A NUL ends the whole number, even if later positions in the order hold characters.
        if (block[i] == 0) break;
        s.push_back(char(block[i]));
    }
    return FromDevice(s);
}

wxString SerialSecondForm(const uint8_t block[kBlockSize]) {
    const int order[] = {0, 1, 2, 3, 4, 5, 14, 15, 18, 19, 20, 21, 22, 23};
    std::string s;
    for (int i : order) {
        if (block[i] == 0) break;
        s.push_back(char(block[i]));
    }
    return FromDevice(s);
}

wxString ImeiText(const uint8_t* message, int length) {
    return wxString::From8BitData(TextAt(message, length, 1, 16).c_str());
}

wxString GsmText(const uint8_t* message, int length, int maxChars) {
    return FromDevice(Replace(TextAt(message, length, 1, maxChars), "REVISION", "Rev "));
}

wxString GpsText(const uint8_t* message, int length, bool searchGsd4) {
    int from = 2;
    if (searchGsd4) {
        // The bound keeps the four compared bytes inside the message: with length 10 the last
        // start tried is 6.
        for (int i = 1; i <= 20 && i + 4 <= length; ++i)
            if (std::memcmp(message + i, "GSD4", 4) == 0) {
                from = 4;
                break;
            }
    }
    return FromDevice(TextAt(message, length, from, 20));
}

wxString RadioModuleText(const uint8_t block[kBlockSize], const uint8_t record[kRadioRecordSize]) {
    if (!HasRadioModule(block)) return _("No module");
    // Record bytes 2 to 7 hold the module name, 8 to 14 its version text.
    const std::string name = TextAt(record, kRadioRecordSize, 2, 6);
    const std::string version = TextAt(record, kRadioRecordSize, 8, 7);
    switch (block[10]) {
    case '2':
    case '3': {
        const char third = version.size() > 2 ? version[2] : 0;
        const char* prefix = third == 'O' ? "WB1O." : "WB1R.";
        const char* suffix = third == 'A' ? ".0001" : ".0000";
        if (third != '.' && third != 'O' && third != 'A') return "WB1?.??.???.0000";
        char text[32];
        std::snprintf(text, sizeof text, "%s%6s%s", prefix, version.c_str(), suffix);
        // "01O047" and "01A047" carry the version's dot as a letter.
        if (third != '.') text[7] = '.';
        return FromDevice(text);
    }
    case '0':
        if (name.compare(0, 4, "ORBA") == 0) return FromDevice(name + "." + version);
        return "ORBA.1.0.0";
    case '1': return _("Undefined version");
    default: return _("Unknown module");
    }
}

bool RadioVersionText(const uint8_t* message, int length, wxString& text) {
    if (!message || length < 7) return false;
    const uint8_t* b = message;  // b[1] to b[6]
    std::string s = "T";
    s += char(b[1]);
    s += char(b[2]);
    s += ",-";
    s += char(b[3]);
    s += char(b[4]);
    s += ",v";
    s += char(b[5]);
    s += '.';
    s += char(b[6]);
    // The size is passed along so that a NUL among the six bytes does not cut the text short.
    text = wxString::From8BitData(s.data(), s.size());
    return true;
}

bool ParseSalesCode(const uint8_t* message, int length, char code[kSalesCodeSize]) {
    // The code's eight bytes end at byte 14, hence 15. Every rejection leaves code as it was.
    if (!message || length < 15) return false;
    const int item = (message[2] << 8) | message[3];
    if (message[1] != 12 || item != 11 || message[4] != 1 || message[5] != 2 || message[6] != 8)
        return false;
    std::memcpy(code, message + 7, 8);
    code[8] = 0;
    return true;
}

wxString FromDevice(const std::string& text) {
    if (text.empty()) return wxString();
    wxString s(text.c_str(), *wxConvCurrent);
    // Empty input has already returned, so an empty result here means the conversion failed.
    if (s.empty()) s = wxString::From8BitData(text.c_str());
    return s;
}

}  // namespace identity
