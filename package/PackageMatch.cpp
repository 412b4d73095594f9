#include "package/PackageMatch.h"

#include <cstring>
#include <cwchar>

#include <wx/intl.h>

namespace {

// Positions of a version text that must equal the image name: line digit,
// variant letter and hardware variant. The major version (position 6) is
// compared separately; the minor version never is.
constexpr unsigned kComparedPositions[] = {1, 2, 3, 12, 13, 14, 15};
constexpr unsigned kMajorPosition = 6;

// Sales codes whose devices move to major version 2 only when they run it.
constexpr const char* kStayOnMajorCodes[] = {"RGB50EU", "RGB51EU", "RGB52EU"};
// Sales code that also moves on when its identity block says so.
constexpr const char* kIdentityDecidesCode = "RGB53EU";
constexpr unsigned kIdentityMajorByte = 4;
constexpr uint8_t kIdentityMajorThreshold = 0x40;

std::size_t BoundedLength(const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

// Widens an 8-bit (ISO 8859-1) text byte by byte, at most maxChars characters,
// into a buffer of capacity wide characters, always NUL-terminated.
void WidenLatin1(const char* text, std::size_t maxChars, wchar_t* out, std::size_t capacity) {
    std::size_t n = 0;
    for (; n < maxChars && n + 1 < capacity && text[n] != '\0'; ++n)
        out[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
    out[n] = L'\0';
}

wxString NameText(const FirmwareImage& image) { return wxString(image.name, wxConvISO8859_1); }

bool PrefersMajor2(const char* version, const DeviceInfo& d) {
    const bool runsMajor2 = version[kMajorPosition] == '2';
    const char* sales = d.salesCode;
    if (BoundedLength(sales, sizeof d.salesCode) != 7) return runsMajor2;
    for (const char* code : kStayOnMajorCodes)
        if (std::strncmp(sales, code, 7) == 0) return runsMajor2;
    if (std::strncmp(sales, kIdentityDecidesCode, 7) == 0)
        return d.identityBlock[kIdentityMajorByte] > kIdentityMajorThreshold || runsMajor2;
    return true;
}

// First package entry that fits the version text with the given major digit.
int FindImage(const char* version, char major) {
    for (unsigned i = 0; i < kFirmwareImageCount; ++i) {
        const char* name = kFirmwarePackage[i].name;
        if (BoundedLength(name, kVersionTextLength) < kVersionTextLength) continue;
        if (name[kMajorPosition] != major) continue;
        bool same = true;
        for (unsigned p : kComparedPositions) same = same && name[p] == version[p];
        if (same) return static_cast<int>(i);
    }
    return -1;
}

bool FitsProduct(uint16_t productId, const char* n) {
    switch (productId) {
    case 4: return n[2] == '1';
    case 7: return n[2] == '3';
    case 8: return n[2] == '4' && n[3] == 'W';
    case 9: return n[2] == '4' && (n[3] == 'P' || n[3] == 'E');
    case 10: return n[2] == '4' && n[3] == 'B';
    case 11:
    case 12: return n[2] == '5' && n[3] == 'P';
    default: return false;
    }
}

}  // namespace

bool MatchPackageImage(const char* versionText, DeviceInfo& d) {
    // A text shorter than the layout cannot name an image; looking at its
    // positions would read past its end.
    if (versionText == nullptr ||
        BoundedLength(versionText, kVersionTextLength) < kVersionTextLength)
        return false;
    int index = -1;
    if (PrefersMajor2(versionText, d)) index = FindImage(versionText, '2');
    if (index < 0) index = FindImage(versionText, '1');
    if (index < 0) return false;

    const FirmwareImage& image = kFirmwarePackage[index];
    d.imageIndex = index;
    ShortVersion(image.name, d.packageVersion);
    WidenLatin1(image.name, kMatchedImageNameLength, d.imageName,
                sizeof d.imageName / sizeof(wchar_t));
    d.imageFound = 1;
    return true;
}

int ListCompatibleImages(uint16_t productId, wxArrayString& names, wxArrayInt& indices) {
    int appended = 0;
    for (unsigned i = 0; i < kFirmwareImageCount; ++i) {
        const FirmwareImage& image = kFirmwarePackage[i];
        if (BoundedLength(image.name, 4) < 4 || !FitsProduct(productId, image.name)) continue;
        names.Add(NameText(image));
        indices.Add(static_cast<int>(i));
        ++appended;
    }
    return appended;
}

bool CompareFirmwareVersions(const char* deviceVersion, const char* imageName, int& order) {
    // Fixed-width decimal fields: compared digit by digit, the major first.
    constexpr unsigned kVersionPositions[] = {5, 6, 8, 9, 10};
    constexpr std::size_t kVersionEnd = 11;
    if (deviceVersion == nullptr || imageName == nullptr ||
        BoundedLength(deviceVersion, kVersionEnd) < kVersionEnd ||
        BoundedLength(imageName, kVersionEnd) < kVersionEnd)
        return false;
    int first = 0;
    for (unsigned p : kVersionPositions) {
        const char a = deviceVersion[p];
        const char b = imageName[p];
        if (a < '0' || a > '9' || b < '0' || b > '9') return false;
        if (first == 0 && a != b) first = a < b ? -1 : 1;
    }
    order = first;
    return true;
}

void ShortVersion(const char* name16, wchar_t out[7]) {
    if (name16 == nullptr || BoundedLength(name16, 11) < 11) {
        std::wcscpy(out, L"--.---");
        return;
    }
    auto at = [name16](unsigned p) {
        return static_cast<wchar_t>(static_cast<unsigned char>(name16[p]));
    };
    const wchar_t version[7] = {at(5), at(6), L'.', at(8), at(9), at(10), L'\0'};
    std::wmemcpy(out, version, 7);
}

wxString FirmwaresMessageText() {
    wxString text = _("\n\nFirmwares included in package:\n");
    for (const FirmwareImage& image : kFirmwarePackage)
        text += wxString::Format(wxS("\n\t%s"), NameText(image));
    return text;
}

bool ApplyChosenImage(DeviceInfo& d, int index) {
    const FirmwareImage* image = PackageImage(index);
    if (image == nullptr) return false;
    d.imageIndex = index;
    WidenLatin1(image->name, sizeof image->name, d.imageName, sizeof d.imageName / sizeof(wchar_t));
    return true;
}

const FirmwareImage* PackageImage(int index) {
    if (index < 0 || static_cast<unsigned>(index) >= kFirmwareImageCount) return nullptr;
    return &kFirmwarePackage[index];
}
