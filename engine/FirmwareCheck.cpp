#include "engine/FirmwareCheck.h"

#include <algorithm>

#include "drivers/Identification.h"
#include "drivers/kvd_device.h"
#include "engine/AnswerWait.h"

void FirmwareCheck::Begin(kvd_device& device) {
    waited = 0;
    version.clear();
    ClearVersionText();
    device.RequestVersionText();
}

FirmwareCheck::Next FirmwareCheck::Answer(kvd_device& device) {
    // Bytes the conversion cannot take come back as characters of their own,
    // never as ASCII: an image's name matches only the text the device sent.
    version = device.GetVersionText().utf8_string();
    if (!version.empty()) return Next::Told;
    ++waited;
    if (waited > std::max(longTicks, firstPauseTicks)) return Next::Silent;
    if (AskAgainAt(waited, firstPauseTicks)) device.RequestVersionText();
    return Next::Wait;
}
