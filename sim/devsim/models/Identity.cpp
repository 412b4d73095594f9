#include "sim/devsim/models/Identity.h"

#include <algorithm>

namespace devsim {

using Bytes = std::vector<uint8_t>;

Family FamilyOf(uint16_t productId) {
    switch (productId) {
    case 4: return Family::Kvd01;
    case 7: return Family::Kvd03;
    case 11:
    case 12: return Family::Kvd05;
    default: return Family::Kvd04;
    }
}

// The text cut or padded with NUL to exactly width bytes.
static void AppendPadded(Bytes& m, const std::string& text, size_t width, uint8_t pad = 0x00) {
    size_t n = std::min(text.size(), width);
    m.insert(m.end(), text.begin(), text.begin() + n);
    m.insert(m.end(), width - n, pad);
}

// Fields "a" to "d", then the firmware name and, for a name such as
// "QF5P.02.010.0000-20230609-...", the part after the first '-' as a sixth
// field. The program reads that field only from a message longer than 55
// bytes, so a message with it is padded to 56; without it the message stays
// short.
Bytes VersionMessage(const std::string& versionText) {
    Bytes m{0, 'a', 0, 'b', 0, 'c', 0, 'd', 0};
    size_t dash = versionText.find('-');
    std::string name = versionText.substr(0, dash);
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(0);
    if (dash != std::string::npos) {
        std::string suffix = versionText.substr(dash + 1);
        m.insert(m.end(), suffix.begin(), suffix.end());
        m.push_back(0);
        if (m.size() < 56) m.resize(56, 0);
    }
    if (m.size() > 255) m.resize(255);
    return m;
}

// 16 bytes; a longer IMEI is sent whole (the program keeps 16 characters).
Bytes ImeiMessage(const std::string& imei) {
    Bytes m{63};
    AppendPadded(m, imei, std::max<size_t>(16, std::min<size_t>(imei.size(), 64)));
    return m;
}

Bytes GsmMessage(Family family, const std::string& gsm) {
    Bytes m{64};
    AppendPadded(m, gsm, family == Family::Kvd05 ? 50 : 26);
    return m;
}

// One status byte, then the text. The product-4 device puts the text of a
// "GSD4" receiver two bytes later; an 05 device without a receiver sends 0xFF.
Bytes GpsMessage(Family family, const std::string& gps) {
    Bytes m{65, 0x00};
    if (family == Family::Kvd01 && gps.find("GSD4") != std::string::npos) {
        m.insert(m.end(), 2, 0x00);
        AppendPadded(m, gps, 24);
    } else if (family == Family::Kvd05 && gps.empty()) {
        m.insert(m.end(), 26, 0xFF);
    } else {
        AppendPadded(m, gps, 26);
    }
    return m;
}

// 23 bytes: 16-bit value, module name (4) + 2 bytes, version text (7), two
// 32-bit values. The module follows the radio kind in identity byte 10.
Bytes RadioRecordMessage(const uint8_t identityBlock[24]) {
    std::string name, version;
    char kind = static_cast<char>(identityBlock[10]);
    if (kind == '2' || kind == '3') {
        name = "WB1R";
        version = "01.047";
    } else if (kind == '0') {
        name = "ORBA";
        version = "1.0.0";
    }
    Bytes m{77, 0x00, 0x01};
    AppendPadded(m, name, 4);
    m.insert(m.end(), 2, 0x00);
    AppendPadded(m, version, 7);
    m.insert(m.end(), 8, 0x00);
    return m;
}

// Class 12, item 11, kind 1, then 2 and 8, then the 8 characters.
Bytes SalesCodeMessage(const std::string& salesCode) {
    if (salesCode.empty()) return {};
    Bytes m{80, 12, 0x00, 11, 1, 2, 8};
    AppendPadded(m, salesCode, 8);
    return m;
}

Bytes RadioVersionMessage() { return {131, '0', '1', '0', '2', '3', '4'}; }

Bytes IdentityAnswer(const uint8_t* request, size_t length, Family family,
                     const FirmwareIdentity& id) {
    static const uint8_t salesRequest[] = {0x20, 0x0F, 0x01, 0x02};
    if (length == sizeof salesRequest && std::equal(request, request + length, salesRequest))
        return SalesCodeMessage(id.salesCode);
    if (length != 1) return {};
    switch (request[0]) {
    case 13: return VersionMessage(id.versionText);
    case 14: return ImeiMessage(id.imei);
    case 15: return GsmMessage(family, id.gsmVersion);
    case 16: return GpsMessage(family, id.gpsVersion);
    case 19: {
        Bytes m{61};
        m.insert(m.end(), id.identityBlock, id.identityBlock + 24);
        return m;
    }
    case 43: return RadioRecordMessage(id.identityBlock);
    default: return {};
    }
}

}  // namespace devsim
