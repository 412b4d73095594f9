#include "drivers/Identification.h"

#include <cstring>

#include "drivers/Messages.h"

wxCriticalSection g_identificationLock;
IdentificationBuffers g_identification;

void IdentificationCallback(const uint8_t* payload, int length) {
    if (!payload || length < 1) return;
    wxCriticalSectionLocker lock(g_identificationLock);
    switch (payload[0]) {
    case msg::kIdentityBlock:
        if (length >= 1 + identity::kBlockSize)
            std::memcpy(g_identification.identityBlock, payload + 1, identity::kBlockSize);
        break;
    case msg::kSalesCode:
        identity::ParseSalesCode(payload, length, g_identification.salesCode);
        break;
    case msg::kVersionText:
        identity::ParseVersionSecondForm(payload, length, g_identification.versionText);
        break;
    default: break;
    }
}

void ClearVersionText() {
    wxCriticalSectionLocker lock(g_identificationLock);
    std::memset(g_identification.versionText, 0, sizeof g_identification.versionText);
}

void ClearIdentityBlockBuffer() {
    wxCriticalSectionLocker lock(g_identificationLock);
    std::memset(g_identification.identityBlock, 0, sizeof g_identification.identityBlock);
}

void ClearSalesCodeBuffer() {
    wxCriticalSectionLocker lock(g_identificationLock);
    std::memset(g_identification.salesCode, 0, sizeof g_identification.salesCode);
}

char CurrentVariantLetter() {
    wxCriticalSectionLocker lock(g_identificationLock);
    return identity::VariantLetter(g_identification.versionText);
}
