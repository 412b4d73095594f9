// What the update dialog shows of the engine's reports: boxes, gauges, the
// status line, the password prompt and the message boxes of the end.
#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "ui/PasswordQuery.h"
#include "ui/SettingsDialog.h"

wxCheckBox* SettingsDialog::BoxOf(UpdateStage stage) const {
    switch (stage) {
    case UpdateStage::Read: return readBox;
    case UpdateStage::Burn: return burnBox;
    case UpdateStage::Reboot: return rebootBox;
    case UpdateStage::Write: return writeBox;
    }
    return nullptr;
}

void SettingsDialog::OnStageStarted(UpdateStage stage) {
    // The read box shows at once that the stage runs; the others blink.
    if (stage == UpdateStage::Read) readBox->Set3StateValue(wxCHK_UNDETERMINED);
}

void SettingsDialog::OnStageDone(UpdateStage stage) {
    BoxOf(stage)->Set3StateValue(wxCHK_CHECKED);
}

void SettingsDialog::OnProgress(UpdateStage stage, int value, int range) {
    wxGauge* gauge = stage == UpdateStage::Read    ? readGauge
                     : stage == UpdateStage::Burn  ? burnGauge
                     : stage == UpdateStage::Write ? writeGauge
                                                   : nullptr;
    if (gauge == nullptr) return;
    range = std::max(range, 1);
    if (gauge->GetRange() != range) gauge->SetRange(range);
    gauge->SetValue(std::clamp(value, 0, range));
}

void SettingsDialog::OnSettingsSupport(bool supported) { ShowSettingsRows(supported); }

bool SettingsDialog::OnPasswordNeeded(wxString& password) { return QueryPassword(this, password); }

void SettingsDialog::OnWriteFailed(unsigned id) {
    wxMessageBox(_("Write abort at index ") + wxString::Format("%u", id), _("Error!"),
                 wxOK | wxCENTRE, this);
}

void SettingsDialog::OnSucceeded() {
    statusLine->SetLabel(_("Processing, Ok!"));
    statusLine->GetParent()->Layout();
    wxMessageBox(_("Update Ok!"), _("Succeeded!"), wxOK | wxCENTRE, this);
}

void SettingsDialog::OnFailed(int code, const wxString& advice) {
    wxMessageBox(_("Code (") + wxString::Format("%d", code) + ")\n\n" + advice, _("Error!"),
                 wxOK | wxCENTRE, nullptr);
    Close();
    // Set after Close so that ShowModal returns it whatever the phase said.
    SetReturnCode(wxID_ABORT);
}

void SettingsDialog::OnEnded() {
    exitButton->Enable();
    SetReturnCode(wxID_OK);
    Close();
}

void SettingsDialog::SchedulePoll(int delayMs) {
    if (delayMs < 0)
        pollTimer.Stop();
    else
        pollTimer.StartOnce(delayMs);
}

void SettingsDialog::BeforePause() { wxYieldIfNeeded(); }
