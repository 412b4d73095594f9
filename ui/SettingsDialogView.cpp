// What the update dialog shows of the engine's reports: boxes, gauges, the
// status line, the password prompt and the message boxes of the end. All on
// the GUI thread: the engine thread passes each report on (ui/EngineThread.h).
#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "ui/PasswordQuery.h"
#include "ui/SettingsDialog.h"

wxCheckBox* SettingsDialog::BoxOf(UpdateStage stage) const {
    switch (stage) {
    case UpdateStage::Read: return readBox;
    case UpdateStage::Burn: return burnBox;
    case UpdateStage::Reboot: return rebootBox;
    case UpdateStage::Write: return writeBox;
    case UpdateStage::Verify: return verifyBox;
    }
    return nullptr;
}

wxGauge* SettingsDialog::GaugeOf(UpdateStage stage) const {
    switch (stage) {
    case UpdateStage::Read: return readGauge;
    case UpdateStage::Burn: return burnGauge;
    case UpdateStage::Write: return writeGauge;
    case UpdateStage::Verify: return verifyGauge;
    case UpdateStage::Reboot: break;
    }
    return nullptr;
}

void SettingsDialog::OnStageStarted(UpdateStage stage) {
    // A stage that runs is never shown disabled: a boot loader's rows for the
    // settings come alive when its run writes them back (an unfinished update
    // finished from its record).
    BoxOf(stage)->Enable();
    if (wxGauge* gauge = GaugeOf(stage)) gauge->Enable();
    // The read and verify boxes show at once that the stage runs; the others
    // blink (a stage run again, as recover may, starts unchecked).
    if (stage == UpdateStage::Read || stage == UpdateStage::Verify)
        BoxOf(stage)->Set3StateValue(wxCHK_UNDETERMINED);
    else
        BoxOf(stage)->Set3StateValue(wxCHK_UNCHECKED);
}

void SettingsDialog::OnStageDone(UpdateStage stage) { BoxOf(stage)->Set3StateValue(wxCHK_CHECKED); }

void SettingsDialog::OnProgress(UpdateStage stage, int value, int range) {
    wxGauge* gauge = GaugeOf(stage);
    if (gauge == nullptr) return;
    range = std::max(range, 1);
    if (gauge->GetRange() != range) gauge->SetRange(range);
    gauge->SetValue(std::clamp(value, 0, range));
}

void SettingsDialog::OnSettingsSupport(bool supported) { ShowSettingsRows(supported); }

bool SettingsDialog::OnPasswordNeeded(wxString& password) { return QueryPassword(this, password); }

// Shown in the status line without stopping the update, and logged.
void SettingsDialog::OnNotice(const wxString& text) {
    statusLine->SetLabel(text);
    statusLine->GetParent()->Layout();
    wxLogWarning("%s", text);
}

void SettingsDialog::OnSucceeded() {
    statusLine->SetLabel(_("Processing, Ok!"));
    statusLine->GetParent()->Layout();
    wxString result = _("Update Ok!");
    if (carriesNoSettings) {
        const wxString note =
            _("No settings were carried over: no unfinished update of this device is "
              "recorded here, so it runs the new firmware with blank settings.");
        wxLogVerbose("Update: %s", note);
        result += "\n\n" + note;
    }
    wxMessageBox(result, _("Succeeded!"), wxOK | wxCENTRE, this);
}

void SettingsDialog::OnFailed(int code, const wxString& advice) {
    wxMessageBox(_("Code (") + wxString::Format("%d", code) + ")\n\n" + advice, _("Error!"),
                 wxOK | wxCENTRE, nullptr);
    // ShowModal returns wxID_ABORT whatever the phase says.
    failed = true;
    Close();
}

void SettingsDialog::OnEnded() {
    exitButton->Enable();
    SetReturnCode(wxID_OK);
    Close();
}
