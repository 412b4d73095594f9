#include "engine/IdentityCheck.h"

#include "drivers/Identity.h"
#include "drivers/Messages.h"
#include "drivers/kvd_device.h"

void IdentityCheck::ExpectRecord(std::vector<uint8_t> block, std::string imei) {
    fromRecord = true;
    blockBefore = std::move(block);
    imeiBefore = std::move(imei);
}

void IdentityCheck::Note(const uint8_t* m, int length, bool after) {
    after = after || fromRecord;
    if (m[0] == msg::kIdentityBlock && length >= 1 + identity::kBlockSize)
        (after ? blockAfter : blockBefore).assign(m + 1, m + 1 + identity::kBlockSize);
    else if (m[0] == msg::kImei)
        (after ? imeiAfter : imeiBefore) = identity::ImeiText(m, length).utf8_string();
}

void IdentityCheck::Begin(kvd_device& device) {
    waited = 0;
    blockAfter.clear();
    imeiAfter.clear();
    if (!imeiBefore.empty()) device.RequestImei();
    device.RequestIdentityBlock();
}

IdentityCheck::Next IdentityCheck::Answer(kvd_device& device) {
    const bool blockDiffers = !blockAfter.empty() && blockAfter != blockBefore;
    const bool imeiDiffers = !imeiBefore.empty() && !imeiAfter.empty() && imeiAfter != imeiBefore;
    if (blockDiffers || imeiDiffers) return Next::Differs;
    if (!blockAfter.empty() && (imeiBefore.empty() || !imeiAfter.empty())) return Next::Same;
    ++waited;
    if (waited == ticks / 2) {
        if (!imeiBefore.empty() && imeiAfter.empty()) device.RequestImei();
        if (blockAfter.empty()) device.RequestIdentityBlock();
    }
    return waited > ticks ? Next::Silent : Next::Wait;
}

const char* IdentityCheck::WhatDiffers() const {
    return !blockAfter.empty() && blockAfter != blockBefore ? "identity block" : "IMEI";
}

bool IdentityCheck::BeforeOverdue(kvd_device& device, int answerTicks) {
    if (askedBefore++ == 0) {
        device.RequestImei();
        device.RequestIdentityBlock();
        return false;
    }
    return askedBefore > answerTicks;
}
