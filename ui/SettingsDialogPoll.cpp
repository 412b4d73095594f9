// The device poll that fills the "Device Info" texts, and the blinking box of
// the running stage.
#include <wx/checkbox.h>

#include "drivers/Identification.h"
#include "drivers/kvd_device.h"
#include "ui/SettingsDialog.h"

namespace {
// Version text, IMEI, identity block, GSM, GPS and radio-module versions; the
// driver turns each answer into its text.
constexpr uint8_t kPollCommands[] = {13, 14, 19, 15, 16, 43};
constexpr int kPollSteps = sizeof kPollCommands;
// The step after which the firmware name has been asked for long enough to
// decide whether the firmware keeps settings.
constexpr int kDecideStep = 3;
}  // namespace

void SettingsDialog::OnPollTimer(wxTimerEvent&) {
    RunPollStep();
    // Past the last command the poll is over and the timer stops.
    if (pollStep <= kPollSteps) pollTimer.StartOnce(timing.pollMs);
}

// A command the device does not acknowledge ends the poll; the timer keeps
// ticking without doing anything until the link drops.
void SettingsDialog::RunPollStep() {
    if (pollStep < 1 || pollStep > kPollSteps || driver == nullptr) return;
    const uint8_t command = kPollCommands[pollStep - 1];
    if (driver->SendMessage(&command, 1) != 0) {
        pollStep = 0;
        return;
    }
    if (pollStep == kDecideStep) DecideSettingsSupport();
    ++pollStep;
}

void SettingsDialog::DecideSettingsSupport() {
    // The firmware name the driver took from the answer to command 13.
    settingsSupported = CurrentVariantLetter() != 'N';
    ShowSettingsRows(settingsSupported);
}

void SettingsDialog::OnBlinkTimer(wxTimerEvent&) {
    wxCheckBox* box = nullptr;
    switch (state) {
    case 4: box = readBox; break;
    case 5: box = writeBox; break;
    case 7:
    case 8: box = burnBox; break;
    case 10: box = rebootBox; break;
    default: return;
    }
    box->Set3StateValue(box->Get3StateValue() == wxCHK_UNDETERMINED ? wxCHK_UNCHECKED
                                                                    : wxCHK_UNDETERMINED);
}
