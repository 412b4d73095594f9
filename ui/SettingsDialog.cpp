// The update dialog's life: construction, the buttons, the timers that drive
// the update engine, closing and destruction.
#include "ui/SettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/stattext.h>

#include "devices/UpdateRules.h"

SettingsDialog::SettingsDialog(wxWindow* parent, DeviceInfo info, wxWindowID id,
                               const wxPoint& pos, const wxSize& size, const UpdateTiming& timing)
    : timing(timing),
      stepTimer(this, ID_TIMER_STEP),
      pollTimer(this, ID_TIMER_POLL),
      blinkTimer(this, ID_TIMER_BLINK) {
    Create(parent, id, _("FW Updater"), pos, size,
           wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxCLOSE_BOX | wxMAXIMIZE_BOX |
               wxMINIMIZE_BOX,
           wxDialogNameStr);
    CreateControls();

    Connect(ID_BUTTON1, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnBeginUpdate));
    Connect(ID_BUTTON3, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnExit));
    Connect(ID_CHECKBOX1, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_CHECKBOX3, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_TIMER_STEP, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnStepTimer));
    Connect(ID_TIMER_POLL, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnPollTimer));
    Connect(ID_TIMER_BLINK, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnBlinkTimer));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(SettingsDialog::OnClose));

    // The engine creates the model's driver, whose link starts at once; its
    // events reach this dialog's event loop through the wake-up.
    engine.reset(new UpdateEngine(info, *this, timing, this));
    engine->SetWakeUp([this] { CallAfter(&SettingsDialog::DispatchEngineEvents); });
    if (engine->BootLoaderMode()) DisableBootLoaderRows();
    ShowSettingsRows(engine->SettingsSupported());
    SetTitle(UpdateTitle(info));
}

SettingsDialog::~SettingsDialog() {
    stepTimer.Stop();
    pollTimer.Stop();
    blinkTimer.Stop();
    // Ends the session, stops the driver's link and any transfer; after this
    // no thread posts to this dialog any more.
    engine.reset();
}

void SettingsDialog::SetIdentityText(IdentityField field, const wxString& text) {
    const int index = static_cast<int>(field);
    if (index < 0 || index >= kIdentityTextCount) return;
    // Device texts are shown as they are: no mnemonics, no markup.
    identity[index]->SetLabelText(text);
}

void SettingsDialog::DispatchEngineEvents() {
    if (engine) engine->DispatchEvents();
}

void SettingsDialog::OnBeginUpdate(wxCommandEvent&) {
    const int delay = engine->Begin();
    if (delay < 0) return;
    stepTimer.StartOnce(delay);
    beginButton->Disable();
    exitButton->Disable();
    statusLine->SetLabel(_("Processing, please wait..."));
    statusLine->GetParent()->Layout();
    blinkTimer.Start(timing.blinkMs);
}

void SettingsDialog::OnExit(wxCommandEvent&) {
    engine->Exit();
    Close();
}

void SettingsDialog::OnIgnoredClick(wxCommandEvent&) {}

void SettingsDialog::OnClose(wxCloseEvent& event) {
    // Never leave in the middle of an update.
    if (engine->State() != UpdateState::Idle && event.CanVeto()) {
        event.Veto();
        return;
    }
    const int code = engine->Phase() == UpdatePhase::Idle ? wxID_OK : wxID_ABORT;
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

void SettingsDialog::OnStepTimer(wxTimerEvent&) {
    // Events that arrived since the last tick are handled first, as the
    // event loop would have done between two timer events.
    engine->DispatchEvents();
    const int delay = engine->Step();
    if (delay >= 0) stepTimer.StartOnce(delay);
}

void SettingsDialog::OnPollTimer(wxTimerEvent&) {
    engine->DispatchEvents();
    const int delay = engine->Poll();
    if (delay >= 0) pollTimer.StartOnce(delay);
}

void SettingsDialog::OnBlinkTimer(wxTimerEvent&) {
    wxCheckBox* box = nullptr;
    switch (engine->State()) {
    case UpdateState::ReadSettings:
    case UpdateState::AwaitAnswers: box = readBox; break;
    case UpdateState::WriteSettings: box = writeBox; break;
    case UpdateState::SelectImage:
    case UpdateState::AwaitBurn: box = burnBox; break;
    case UpdateState::AwaitReboot: box = rebootBox; break;
    default: return;
    }
    box->Set3StateValue(box->Get3StateValue() == wxCHK_UNDETERMINED ? wxCHK_UNCHECKED
                                                                    : wxCHK_UNDETERMINED);
}
