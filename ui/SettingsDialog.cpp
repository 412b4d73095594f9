// The update dialog's life: construction, the buttons, the engine thread that
// runs the update engine while the dialog is shown, closing and destruction.
#include "ui/SettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/stattext.h>

#include "devices/UpdateRules.h"
#include "ui/EngineThread.h"

SettingsDialog::SettingsDialog(wxWindow* parent, DeviceInfo info, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, const UpdateTiming& timing)
    : timing(timing), blinkTimer(this, ID_TIMER_BLINK) {
    Create(
        parent, id, _("FW Updater"), pos, size,
        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxMINIMIZE_BOX,
        wxDialogNameStr);
    CreateControls();

    Connect(ID_BUTTON1, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnBeginUpdate));
    Connect(ID_BUTTON3, wxEVT_BUTTON, wxCommandEventHandler(SettingsDialog::OnExit));
    Connect(ID_CHECKBOX1, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_CHECKBOX3, wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDialog::OnIgnoredClick));
    Connect(ID_TIMER_BLINK, wxEVT_TIMER, wxTimerEventHandler(SettingsDialog::OnBlinkTimer));
    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(SettingsDialog::OnClose));

    // Everything the engine thread hands to the controls comes through this
    // dialog's event queue; what is still queued when the dialog goes is dropped.
    engineThread.reset(new EngineThread(
        *this, *this, [this](std::function<void()> call) { CallAfter(std::move(call)); },
        [this] { OnUpdateBegun(); },
        [this] {
            if (closing) FinishClose();
        }));
    // The engine creates the model's driver, whose link starts at once; its
    // events wait in the engine's inbox until the thread runs.
    engine.reset(new UpdateEngine(info, engineThread->Observer(), timing, &engineThread->Texts()));
    if (engine->BootLoaderMode()) DisableBootLoaderRows();
    ShowSettingsRows(engine->SettingsSupported());
    SetTitle(UpdateTitle(info));
}

SettingsDialog::~SettingsDialog() {
    blinkTimer.Stop();
    engineThread->Stop();
    // Ends the session, stops the driver's link and any transfer; after this
    // no thread posts to the engine any more. Then its thread object goes
    // (it reports nothing more: the engine's end reports nothing).
    if (endElsewhere) {
        UpdateEngine* ending = engine.release();
        EngineThread* heard = engineThread.release();
        endElsewhere([ending, heard] {
            delete ending;
            delete heard;
        });
        return;
    }
    engine.reset();
    engineThread.reset();
}

bool SettingsDialog::Show(bool show) {
    if (show) {
        carriesNoSettings = engine->BootLoaderMode() && engine->Kind() != UpdateKind::Recover;
        engineThread->Start(*engine);
    } else {
        engineThread->Stop();
    }
    return wxDialog::Show(show);
}

void SettingsDialog::SetIdentityText(IdentityField field, const wxString& text) {
    const int index = static_cast<int>(field);
    if (index < 0 || index >= kIdentityTextCount) return;
    // Device texts are shown as they are: no mnemonics, no markup.
    identity[index]->SetLabelText(text);
}

void SettingsDialog::OnBeginUpdate(wxCommandEvent&) {
    engineThread->Send(EngineThread::Command::Begin);
}

// The engine thread began the update.
void SettingsDialog::OnUpdateBegun() {
    beginButton->Disable();
    exitButton->Disable();
    statusLine->SetLabel(_("Processing, please wait..."));
    statusLine->GetParent()->Layout();
    blinkTimer.Start(timing.blinkMs);
}

void SettingsDialog::OnExit(wxCommandEvent&) {
    engineThread->Send(EngineThread::Command::Exit);
    Close();
}

void SettingsDialog::OnIgnoredClick(wxCommandEvent&) {}

void SettingsDialog::OnClose(wxCloseEvent& event) {
    // Never leave in the middle of an update.
    if (engineThread->Shown().state != UpdateState::Idle && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (closing) return;
    if (engineThread->Running() && event.CanVeto()) {
        // The thread may be waiting for the device's acknowledgement: the
        // window goes on while it does, and closes once the thread has left.
        closing = true;
        engineThread->RequestEnd();
        return;
    }
    FinishClose();
}

// The engine thread has left (or is made to leave now): the engine is the
// dialog's again.
void SettingsDialog::FinishClose() {
    engineThread->Stop();
    closing = false;
    const int code = failed || engine->Phase() != UpdatePhase::Idle ? wxID_ABORT : wxID_OK;
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

void SettingsDialog::OnBlinkTimer(wxTimerEvent&) {
    const EngineThread::Snapshot shown = engineThread->Shown();
    wxCheckBox* box = nullptr;
    switch (shown.state) {
    case UpdateState::ReadSettings: box = readBox; break;
    case UpdateState::AwaitAnswers: box = shown.verifying ? verifyBox : readBox; break;
    case UpdateState::VerifySettings:
    case UpdateState::CompareSettings:
    case UpdateState::VerifyName: box = verifyBox; break;
    case UpdateState::WriteSettings: box = writeBox; break;
    case UpdateState::SelectImage:
    case UpdateState::AwaitBurn: box = burnBox; break;
    case UpdateState::AwaitReboot: box = rebootBox; break;
    default: return;
    }
    // The state shown may lag the reports by a step: a box whose stage is done
    // (checked) stays so.
    if (box->Get3StateValue() == wxCHK_CHECKED) return;
    box->Set3StateValue(box->Get3StateValue() == wxCHK_UNDETERMINED ? wxCHK_UNCHECKED
                                                                    : wxCHK_UNDETERMINED);
}
