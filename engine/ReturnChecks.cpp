// Back after the transfer or a drop: is it the device read before (18), and
// does it run the image sent (14)? Recover's look at the firmware is the same check.
#include "engine/UpdateEngine.h"

#include <algorithm>
#include <cstring>

#include <wx/filename.h>
#include <wx/intl.h>

#include "common/Products.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "drivers/Models.h"
#include "engine/AnswerWait.h"
#include "engine/UpdateEngineParts.h"
#include "engine/UpdateHistory.h"
#include "log/DiagnosticLog.h"
#include "package/FirmwareImage.h"
#include "package/ImageCheck.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"

using namespace engine_parts;

// Identity block and IMEI answers, kept apart for before and after the burn.
void UpdateEngine::NoteIdentity(const uint8_t* m, int length) {
    identity.Note(m, length, burnStarted || phase == UpdatePhase::DeviceBack);
}

// The device under this serial number after the burn or a drop must be the one
// read before: another unit given this one's serial number, or a swapped
// device, gets nothing more. A mismatch stops at once; silence stops too.
void UpdateEngine::CheckIdentity() {
    const auto goOn = [this] {
        if (resumeAfterIdentity) {
            resumeAfterIdentity = false;
            state = UpdateState::WriteSettings;  // where it stopped
        } else {
            NextStep();
        }
    };
    if (stageFirstTick) {
        stageFirstTick = false;
        if (!identity.HasBefore()) {
            // A restore of a device that never sent it: nothing to compare with.
            wxLogVerbose("Update: no identity block from before to compare with");
            goOn();
            return;
        }
        identity.Begin(*driver);
        return;
    }
    switch (identity.Answer(*driver)) {
    case IdentityCheck::Next::Wait: return;
    case IdentityCheck::Next::Same: goOn(); return;
    case IdentityCheck::Next::Differs:
        wxLogVerbose("Update: the device back is another one (%s differs)", identity.WhatDiffers());
        Fail(kFailIdentityChanged);
        return;
    case IdentityCheck::Next::Silent:
        wxLogVerbose("Update: the device back did not send its identity");
        Fail(driver->IsConnected() ? kFailIdentityChanged : kFailLinkLost);
        return;
    }
}

bool UpdateEngine::FirmwareKnown() const { return !FieldText(device.versionText).empty(); }

// The device is back after the burn: it must run what was sent before any
// setting goes to it.
void UpdateEngine::CheckFirmware() {
    if (stageFirstTick) {
        stageFirstTick = false;
        firmware.Begin(*driver);
        return;
    }
    switch (firmware.Answer(*driver)) {
    case FirmwareCheck::Next::Wait: return;
    case FirmwareCheck::Next::Told:
        if (PackageImage(imageIndex) == nullptr) {
            Fail(kFailImageRefused);
            return;
        }
        wxLogVerbose("Update: the device runs %s", firmware.Version().c_str());
        FirmwareSeen(firmware.Version());
        return;
    case FirmwareCheck::Next::Silent:
        wxLogVerbose("Update: the device never told its firmware after the burn");
        Fail(kFailFirmwareUnknown);
        return;
    }
}

// What the version text the device sent decides. Back after the transfer it
// must run the image. Recover's first look: the image (the settings go back),
// the firmware it had (the settings back, then the update again), anything
// else (nothing is written). Recover back after its own transfer with the
// firmware it had: the new firmware does not start; the settings go back.
void UpdateEngine::FirmwareSeen(const std::string& version) {
    const std::string image = PackageImage(imageIndex)->name;
    const bool settings = !journal.backup.empty();
    if (SameFirmwareText(version, image)) {
        if (step == PlanStep::Look) plan.Set(RecoverPlanOnNewFirmware(settings));
        NextStep();
        return;
    }
    if (kind == UpdateKind::Recover && SameFirmwareText(version, journal.oldFirmware)) {
        plan.Set(step == PlanStep::Look ? RecoverPlanOnOldFirmware(settings)
                                        : RecoverPlanNotStarted(settings));
        NextStep();
        return;
    }
    Fail(step == PlanStep::Look ? kFailOtherFirmware : kFailWrongFirmware);
}
