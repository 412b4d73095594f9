// The update dialog's life: construction, the events of the links and the
// burner, the buttons, closing and destruction.
#include "ui/SettingsDialog.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "drivers/Models.h"
#include "drivers/kvd_device.h"
#include "link/LinkEvents.h"
#include "ui/UpdateRules.h"

wxBEGIN_EVENT_TABLE(SettingsDialog, wxDialog)
    EVT_COMMAND(wxID_ANY, EVT_LINK_RESULT, SettingsDialog::OnLinkResult)
    EVT_COMMAND(wxID_ANY, EVT_BURN_PROGRESS, SettingsDialog::OnBurnProgress)
    EVT_COMMAND(wxID_ANY, EVT_LINK_MESSAGE, SettingsDialog::OnLinkMessage)
    EVT_COMMAND(wxID_ANY, EVT_LINK_CONNECTED, SettingsDialog::OnLinkConnected)
    EVT_COMMAND(wxID_ANY, EVT_LINK_DISCONNECTED, SettingsDialog::OnLinkDisconnected)
    EVT_COMMAND(wxID_ANY, EVT_LINK_BOOT_MESSAGE, SettingsDialog::OnLinkBootMessage)
wxEND_EVENT_TABLE()

SettingsDialog::Timing& SettingsDialog::DefaultTiming() {
    static Timing t;
    return t;
}

SettingsDialog::SettingsDialog(wxWindow* parent, DeviceInfo info, wxWindowID id,
                               const wxPoint& pos, const wxSize& size)
    : timing(DefaultTiming()),
      device(info),
      access(DefaultTiming().accessTicks, DefaultTiming().accessResendTicks),
      stepTimer(this, ID_TIMER_STEP),
      pollTimer(this, ID_TIMER_POLL),
      blinkTimer(this, ID_TIMER_BLINK) {
    Create(parent, id, _("FW Updater"), pos, size,
           wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxCLOSE_BOX | wxMAXIMIZE_BOX |
               wxMINIMIZE_BOX,
           wxDialogNameStr);
    CreateControls();
    imageIndex = device.imageIndex;

    Connect(ID_BUTTON1, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnBeginUpdate));
    Connect(ID_BUTTON3, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnExit));
    Connect(ID_CHECKBOX1, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_CHECKBOX3, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_TIMER_STEP, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnStepTimer));
    Connect(ID_TIMER_POLL, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnPollTimer));
    Connect(ID_TIMER_BLINK, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnBlinkTimer));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(SettingsDialog::OnClose));

    bootLoaderMode = RunsBootLoader(device);
    if (bootLoaderMode) DisableBootLoaderRows();
    // The device poll decides this from the running firmware's name; until it
    // gets that far, the name the device list read decides.
    settingsSupported = FirmwareKeepsSettings(FieldText(device.versionText));
    ShowSettingsRows(settingsSupported);

    CreateDriver();
    SetTitle(UpdateTitle(device));
    phase = 0;
    state = 6;
    result = 0;
}

SettingsDialog::~SettingsDialog() {
    stepTimer.Stop();
    pollTimer.Stop();
    blinkTimer.Stop();
    if (driver != nullptr && !bootLoaderMode && driver->IsConnected()) {
        driver->EndSession();
        wxMilliSleep(timing.endSessionPauseMs);
        wxYieldIfNeeded();
    }
    // Stops the driver's link and any transfer; after this no thread posts to
    // this dialog any more.
    delete driver;
    driver = nullptr;
    // Messages that arrived after the last yield still own their payload
    // copies; the handlers release them (no thread posts here any more).
    while (m_pendingEvents != nullptr && !m_pendingEvents->IsEmpty()) ProcessPendingEvents();
}

void SettingsDialog::SetIdentityText(IdentityField field, const wxString& text) {
    const int index = static_cast<int>(field);
    if (index < 0 || index >= kIdentityTextCount) return;
    // Device texts are shown as they are: no mnemonics, no markup.
    identity[index]->SetLabelText(text);
}

void SettingsDialog::OnLinkResult(wxCommandEvent& event) {
    result = event.GetInt();
}

void SettingsDialog::OnBurnProgress(wxCommandEvent& event) {
    burnGauge->SetValue(std::clamp(event.GetInt(), 0, 100));
}

void SettingsDialog::OnLinkMessage(wxCommandEvent& event) {
    auto* message = static_cast<uint8_t*>(event.GetClientData());
    if (driver != nullptr && message != nullptr && event.GetInt() > 0)
        driver->HandleMessage(message, event.GetInt());
    delete[] message;
}

void SettingsDialog::OnLinkConnected(wxCommandEvent&) {
    // No poll towards a boot loader, once the device is back after the burn, or
    // while the boot loader's own link comes and goes during the burn.
    if (driver == nullptr || bootLoaderMode || phase == 2 || state == 8) return;
    pollStep = 1;
    pollTimer.StartOnce(timing.firstPollMs);
}

void SettingsDialog::OnLinkDisconnected(wxCommandEvent&) {
    if (driver != nullptr && (phase == 1 || phase == 2)) {
        // The device is restarting: give it time to come back before the next
        // step looks at the link.
        wxYieldIfNeeded();
        wxMilliSleep(timing.disconnectPauseMs);
    }
    pollTimer.Stop();
}

void SettingsDialog::OnLinkBootMessage(wxCommandEvent& event) {
    // The boot loader's answers go to the transfer thread, not to the dialog.
    delete[] static_cast<uint8_t*>(event.GetClientData());
}

void SettingsDialog::OnBeginUpdate(wxCommandEvent&) {
    if (state != 6) return;
    stepTimer.StartOnce(timing.firstStepMs);
    beginButton->Disable();
    exitButton->Disable();
    phase = 1;
    // Without a driver the image cannot be selected: state 7 reports it.
    state = (bootLoaderMode || driver == nullptr) ? 7 : 1;
    statusLine->SetLabel(_("Processing, please wait..."));
    statusLine->GetParent()->Layout();
    blinkTimer.Start(timing.blinkMs);
}

void SettingsDialog::OnExit(wxCommandEvent&) {
    phase = 1;
    Close();
}

void SettingsDialog::OnIgnoredClick(wxCommandEvent&) {}

void SettingsDialog::OnClose(wxCloseEvent& event) {
    // Never leave in the middle of an update.
    if (state != 6 && event.CanVeto()) {
        event.Veto();
        return;
    }
    const int code = phase == 0 ? wxID_OK : wxID_ABORT;
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

// 4 kvd01, 7 kvd03, 8 kvd04, 9 kvd04_92, 10 kvd04_93, 11 kvd05_94, 12 kvd05_D2;
// no driver for any other product. The driver finds this dialog's identity
// texts through its parent and starts its own link thread.
void SettingsDialog::CreateDriver() {
    driver = CreateUpdateDriver(device.productId, this, device, bootLoaderMode);
}
