// The update's state machine: one state per tick of the step timer, on the GUI
// thread.
//
//  1 access start     2 access request    3 access answer    4 read settings
//  5 write settings   6 idle / end        7 select image     8 await burn
//  9 start burn      10 await reboot     11 success         12 failure
//
// A device running its firmware goes 1 2 3 4 7 9 8 10 1 2 3 5 11 6; one
// already in its boot loader 7 9 8 11 6.
#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "drivers/kvd_device.h"
#include "package/FirmwareImage.h"
#include "ui/SettingsDialog.h"

namespace {
// The settings the device is asked for: ids 3 to 60, then 120 to 203, one per
// tick after the stage's first tick.
constexpr unsigned kReadFirstId = 3;
constexpr unsigned kReadFirstRangeLast = 59;   // the id after which the second range starts
constexpr unsigned kReadSecondId = 120;
constexpr unsigned kReadSecondRangeLast = 202; // the id after which reading ends
constexpr int kReadTicks = 143;
// The settings written back: every pending entry of ids 4 to 202.
constexpr unsigned kWriteFirstId = 4;
constexpr unsigned kWriteLastId = 202;
}  // namespace

void SettingsDialog::OnStepTimer(wxTimerEvent&) {
    if (RunStep()) stepTimer.StartOnce(timing.stepMs);
}

bool SettingsDialog::RunStep() {
    // Only the image states cope without a driver; they report the failure.
    if (driver == nullptr && state != 6 && state != 7 && state != 11 && state != 12)
        Fail(kFailImageRefused);
    switch (state) {
    case 1:
        access.Begin(*driver);
        state = 2;
        return true;
    case 2:
        access.Request(*driver);
        state = 3;
        return true;
    case 3: AccessAnswer(); return true;
    case 4: ReadSettings(); return true;
    case 5: WriteSettings(); return true;
    case 6: return IdleEnd();
    case 7: SelectImage(); return true;
    case 8: AwaitBurn(); return true;
    case 9: StartBurn(); return true;
    case 10: AwaitReboot(); return true;
    case 11: Success(); return true;
    case 12: return Failure();
    default: return false;
    }
}

void SettingsDialog::EnterStage(int newState) {
    state = newState;
    stageFirstTick = true;
}

void SettingsDialog::Fail(int code) {
    result = code;
    state = 12;
}

void SettingsDialog::AccessAnswer() {
    switch (access.Answer(*driver, this)) {
    case SessionAccess::Next::Wait: return;
    case SessionAccess::Next::Resend: state = 2; return;
    case SessionAccess::Next::Restart: state = 1; return;
    case SessionAccess::Next::Ended:
        // Before the burn nothing has changed on the device: end quietly. After
        // it, the settings read before the burn would be lost without a word.
        if (phase == 2 && settingsSupported)
            Fail(kFailNoSessionAfterBurn);
        else
            state = 6;
        return;
    case SessionAccess::Next::Granted:
        if (phase == 2) {
            if (settingsSupported)
                EnterStage(5);
            else
                state = 11;
        } else if (settingsSupported) {
            readBox->Set3StateValue(wxCHK_UNDETERMINED);
            EnterStage(4);
        } else {
            state = 7;
        }
        return;
    }
}

void SettingsDialog::ReadSettings() {
    if (stageFirstTick) {
        stageFirstTick = false;
        idNext = kReadFirstId;
        readRange = 0;
        tickTotal = kReadTicks;
        tickCount = 0;
        lastPercent = 0;
    } else {
        // Unacknowledged requests are not reported; the stage goes on.
        driver->RequestParameter(static_cast<uint8_t>(idNext));
        if (readRange == 0) {
            if (idNext > kReadFirstRangeLast) {
                idNext = kReadSecondId;
                readRange = 1;
            } else {
                ++idNext;
            }
        } else if (idNext > kReadSecondRangeLast) {
            state = 7;
            readBox->Set3StateValue(wxCHK_CHECKED);
        } else {
            ++idNext;
        }
    }
    ++tickCount;
    const int percent = std::min(tickCount * 100 / tickTotal, 100);
    if (percent != lastPercent) {
        lastPercent = percent;
        readGauge->SetValue(percent);
    }
    if (!driver->IsConnected()) {
        result = kFailLinkLost;
        state = 12;
        phase = 0;
    }
}

void SettingsDialog::WriteSettings() {
    if (stageFirstTick) {
        stageFirstTick = false;
        idNext = kWriteFirstId;
        element = 0;
        total = driver->PendingCount();
        // A gauge needs a range of at least 1.
        writeGauge->SetRange(std::max(total, 1u));
        writeGauge->SetValue(0);
        return;
    }
    // Without the link every write would fail after its retries, one message
    // box per setting; report the lost link once instead.
    if (!driver->IsConnected()) {
        Fail(kFailLinkLost);
        return;
    }
    if (idNext <= kWriteLastId) WriteOnePair();
    if (idNext > kWriteLastId) {
        writeBox->Set3StateValue(wxCHK_CHECKED);
        state = 11;
    }
}

// One (id, element) pair per tick.
void SettingsDialog::WriteOnePair() {
    const int n = driver->ElementCount(static_cast<int>(idNext));
    const int id = static_cast<int>(idNext);
    const int el = static_cast<int>(element);
    if (driver->IsPending(id, el)) {
        const int rc = n > 0 ? driver->WriteElement(id, el) : driver->WriteParameter(id);
        if (rc != 0)
            wxMessageBox(_("Write abort at index ") + wxString::Format("%u", idNext), _("Error!"),
                         wxOK | wxCENTRE, this);
        driver->ClearPending(id, el);
    }
    if (n <= 0 || element + 1 >= static_cast<unsigned>(n)) {
        ++idNext;
        element = 0;
    } else {
        ++element;
    }
    // Answers that arrive late may add pending entries; the gauge never runs
    // backwards past 0 or beyond its range.
    const unsigned pending = driver->PendingCount();
    const unsigned done = pending > total ? 0 : total - pending;
    writeGauge->SetValue(static_cast<int>(std::min(done, std::max(total, 1u))));
}

bool SettingsDialog::IdleEnd() {
    exitButton->Enable();
    phase = 0;
    SetReturnCode(wxID_OK);
    Close();
    return false;
}

void SettingsDialog::SelectImage() {
    const bool known = imageIndex >= 0 && imageIndex < static_cast<int>(kFirmwareImageCount);
    if (driver != nullptr && known && driver->SelectFirmware(&kFirmwarePackage[imageIndex]))
        state = 9;
    else
        Fail(kFailImageRefused);
}

void SettingsDialog::StartBurn() {
    result = driver->StartBurner();
    if (result == -1) {
        // The transfer's outcome arrives later as EVT_LINK_RESULT.
        result = 0;
        state = 8;
    } else {
        state = 12;
    }
}

void SettingsDialog::AwaitBurn() {
    if (result == 0) return;
    burnBox->Set3StateValue(wxCHK_CHECKED);
    if (result != -1) {
        state = 12;
    } else if (bootLoaderMode) {
        state = 11;
    } else {
        state = 10;
        rebootTicks = timing.rebootTicks;
    }
}

void SettingsDialog::AwaitReboot() {
    if (driver->IsConnected()) {
        phase = 2;
        state = 1;
        rebootBox->Set3StateValue(wxCHK_CHECKED);
        // Let the new firmware settle before the session request.
        wxMilliSleep(timing.rebootPauseMs);
        return;
    }
    if (rebootTicks <= 0)
        Fail(kFailNoReboot);
    else
        --rebootTicks;
}

void SettingsDialog::Success() {
    state = 6;
    statusLine->SetLabel(_("Processing, Ok!"));
    statusLine->GetParent()->Layout();
    wxMessageBox(_("Update Ok!"), _("Succeeded!"), wxOK | wxCENTRE, this);
}

bool SettingsDialog::Failure() {
    wxMessageBox(_("Code (") + wxString::Format("%d", result) + ")", _("Error!"),
                 wxOK | wxCENTRE, nullptr);
    state = 6;
    Close();
    // Set after Close so that ShowModal returns it whatever phase said.
    SetReturnCode(wxID_ABORT);
    return false;
}
