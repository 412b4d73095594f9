// The process-wide identification buffers. The device list identifies one
// device at a time with a driver that has no parent: its link thread calls
// IdentificationCallback for every message, which fills these buffers under
// g_identificationLock; the driver's polling operations read them under it.
#pragma once

#include <cstdint>

#include <wx/thread.h>

#include "drivers/Identity.h"

struct IdentificationBuffers {
    char versionText[identity::kVersionTextSize];  // from message 0
    uint8_t identityBlock[identity::kBlockSize];   // from message 61
    char salesCode[identity::kSalesCodeSize];      // from message 80
};

// Guards g_identification. Also held while a driver handles message 0.
extern wxCriticalSection g_identificationLock;
extern IdentificationBuffers g_identification;

// The LinkCallback of a driver without parent; runs on the link thread.
void IdentificationCallback(const uint8_t* payload, int length);

// Each takes the lock.
void ClearVersionText();
void ClearIdentityBlockBuffer();
void ClearSalesCodeBuffer();
// The fourth character of the version text (0 when it is shorter).
char CurrentVariantLetter();
