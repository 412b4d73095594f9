// The update dialog's windows: the stage grid (check boxes, gauges, status line,
// buttons) beside the "Device Info" box with the six identity texts.
#include "ui/SettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "engine/UpdateEvent.h"
#include "ui/ControlNames.h"

const long SettingsDialog::ID_CHECKBOX1 = wxNewId();
const long SettingsDialog::ID_GAUGE2 = wxNewId();
const long SettingsDialog::ID_CHECKBOX2 = wxNewId();
const long SettingsDialog::ID_GAUGE1 = wxNewId();
const long SettingsDialog::ID_CHECKBOX3 = wxNewId();
const long SettingsDialog::ID_CHECKBOX4 = wxNewId();
const long SettingsDialog::ID_GAUGE3 = wxNewId();
const long SettingsDialog::ID_CHECKBOX5 = wxNewId();
const long SettingsDialog::ID_GAUGE4 = wxNewId();
const long SettingsDialog::ID_STATICTEXT1 = wxNewId();
const long SettingsDialog::ID_BUTTON1 = wxNewId();
const long SettingsDialog::ID_BUTTON3 = wxNewId();
const long SettingsDialog::ID_STATICTEXT6 = wxNewId();
const long SettingsDialog::ID_STATICTEXT3 = wxNewId();
const long SettingsDialog::ID_STATICTEXT4 = wxNewId();
const long SettingsDialog::ID_STATICTEXT5 = wxNewId();
const long SettingsDialog::ID_STATICTEXT7 = wxNewId();
const long SettingsDialog::ID_PANEL1 = wxNewId();
const long SettingsDialog::ID_PANEL2 = wxNewId();
const long SettingsDialog::ID_TIMER_BLINK = wxNewId();

namespace {

// Client size and gauge size, in dialog units.
const wxSize kClientSizeDu(366, 235);
const wxSize kGaugeSizeDu(50, 7);

// A stage's check box label, as the engine names the stage.
wxString Label(UpdateStage stage) { return wxGetTranslation(StageLabel(stage)); }

wxCheckBox* StageBox(wxWindow* parent, long id, const wxString& label, const char* name) {
    auto* box = new wxCheckBox(parent, id, label, wxDefaultPosition, wxDefaultSize, wxCHK_3STATE,
                               wxDefaultValidator, name);
    box->Set3StateValue(wxCHK_UNCHECKED);
    return box;
}

wxGauge* StageGauge(wxWindow* parent, long id, const wxSize& size, const char* name) {
    return new wxGauge(parent, id, 100, wxDefaultPosition, size, wxGA_HORIZONTAL | wxGA_SMOOTH,
                       wxDefaultValidator, name);
}

}  // namespace

void SettingsDialog::CreateControls() {
    auto* outer = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                              update_window::kPanel);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(CreateStagePanel(outer), 1, wxALL | wxEXPAND, 5);
    CreateDeviceInfo(outer, row);
    outer->SetSizer(row);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(outer, 1, wxEXPAND);
    SetSizer(top);
    SetClientSize(ConvertDialogToPixels(kClientSizeDu));
    Layout();
}

// Two columns, seven rows, filled row by row: the five stages in the order they
// run, the status line, the buttons. The reboot row has no gauge and the
// status line stands alone, so those rows end with an empty cell.
wxPanel* SettingsDialog::CreateStagePanel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, ID_PANEL2, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                              update_window::kStagePanel);
    auto* grid = new wxFlexGridSizer(7, 2, 0, 0);
    grid->AddGrowableCol(0);
    const wxSize gaugeSize = ConvertDialogToPixels(kGaugeSizeDu);
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;

    readBox = StageBox(panel, ID_CHECKBOX1, Label(UpdateStage::Read), update_window::kReadBox);
    grid->Add(readBox, 1, cell, 5);
    readGauge = StageGauge(panel, ID_GAUGE2, gaugeSize, update_window::kReadGauge);
    grid->Add(readGauge, 1, cell, 5);
    burnBox = StageBox(panel, ID_CHECKBOX2, Label(UpdateStage::Burn), update_window::kBurnBox);
    grid->Add(burnBox, 1, cell, 5);
    burnGauge = StageGauge(panel, ID_GAUGE1, gaugeSize, update_window::kBurnGauge);
    grid->Add(burnGauge, 1, cell, 5);
    rebootBox =
        StageBox(panel, ID_CHECKBOX3, Label(UpdateStage::Reboot), update_window::kRebootBox);
    grid->Add(rebootBox, 1, cell, 5);
    grid->Add(0, 0);
    writeBox = StageBox(panel, ID_CHECKBOX4, Label(UpdateStage::Write), update_window::kWriteBox);
    grid->Add(writeBox, 1, cell, 5);
    writeGauge = StageGauge(panel, ID_GAUGE3, gaugeSize, update_window::kWriteGauge);
    grid->Add(writeGauge, 1, cell, 5);
    verifyBox =
        StageBox(panel, ID_CHECKBOX5, Label(UpdateStage::Verify), update_window::kVerifyBox);
    grid->Add(verifyBox, 1, cell, 5);
    verifyGauge = StageGauge(panel, ID_GAUGE4, gaugeSize, update_window::kVerifyGauge);
    grid->Add(verifyGauge, 1, cell, 5);
    statusLine = new wxStaticText(panel, ID_STATICTEXT1, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, 0, update_window::kStatusLine);
    grid->Add(statusLine, 1, cell | wxEXPAND, 5);
    grid->Add(0, 0);
    beginButton = new wxButton(panel, ID_BUTTON1, _("Begin Update"), wxDefaultPosition,
                               wxDefaultSize, 0, wxDefaultValidator, update_window::kBeginButton);
    grid->Add(beginButton, 1, cell, 5);
    exitButton = new wxButton(panel, ID_BUTTON3, _("Exit"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, update_window::kExitButton);
    grid->Add(exitButton, 1, cell, 5);

    panel->SetSizer(grid);
    return panel;
}

// The six texts the driver fills from the device's answers; each starts "N/A".
void SettingsDialog::CreateDeviceInfo(wxWindow* parent, wxSizer* into) {
    struct Row {
        const char* caption;
        long id;
        const char* name;
    };
    // "Device FW" has no id of its own; its name makes it findable all the same.
    const Row rows[kIdentityTextCount] = {
        {wxTRANSLATE("Device FW"), wxID_ANY, update_window::kFirmwareText},
        {wxTRANSLATE("Device Serial Number"), ID_STATICTEXT6, update_window::kSerialText},
        {wxTRANSLATE("IMEI"), ID_STATICTEXT3, update_window::kImeiText},
        {wxTRANSLATE("GSM FW"), ID_STATICTEXT4, update_window::kGsmText},
        {wxTRANSLATE("GPS FW"), ID_STATICTEXT5, update_window::kGpsText},
        {wxTRANSLATE("SRD FW"), ID_STATICTEXT7, update_window::kRadioText},
    };
    auto* info = new wxStaticBoxSizer(wxVERTICAL, parent, _("Device Info"));
    for (int i = 0; i < kIdentityTextCount; ++i) {
        auto* box = new wxStaticBoxSizer(wxHORIZONTAL, info->GetStaticBox(),
                                         wxGetTranslation(rows[i].caption));
        identity[i] = new wxStaticText(box->GetStaticBox(), rows[i].id, _("N/A"), wxDefaultPosition,
                                       wxDefaultSize, 0, rows[i].name);
        box->Add(identity[i], 1, wxALL | wxEXPAND, 2);
        info->Add(box, 0, wxALL | wxEXPAND, 2);
    }
    into->Add(info, 1, wxALL | wxEXPAND, 5);
}

// Firmware without settings support has nothing to read or write back.
void SettingsDialog::ShowSettingsRows(bool show) {
    readBox->Show(show);
    readGauge->Show(show);
    writeBox->Show(show);
    writeGauge->Show(show);
    verifyBox->Show(show);
    verifyGauge->Show(show);
    readBox->GetParent()->Layout();
}

// A device in its boot loader gets the image and is waited for until it runs
// it: reading, writing and verifying do not apply.
void SettingsDialog::DisableBootLoaderRows() {
    writeBox->Disable();
    writeGauge->Disable();
    readBox->Disable();
    readGauge->Disable();
    verifyBox->Disable();
    verifyGauge->Disable();
}
