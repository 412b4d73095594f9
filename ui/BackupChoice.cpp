/*
 * Lets the user pick one of the listed backups. Fill puts them into the table in the order
 * received, so a row number is also an index into the vector, and selects the first whole one.
 * ChosenRow turns the table's selection into such an index or -1; the Restore button, a double
 * click and Path depend on it, so none of the three lets an incomplete backup through.
 */
#include "ui/BackupChoice.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/ListColumns.h"

wxString Tr(const char* utf8) { return wxGetTranslation(wxString::FromUTF8(utf8)); }

wxString BackupTimeText(const std::string& utc) {
    const wxString text = wxString::FromUTF8(utc);
    wxDateTime time;
    // ParseISOCombined takes no zone suffix, so the Z is cut off first. The parsed digits would
    // count as local time; FromTimezone reads them as UTC, so 07:01 becomes 08:01 where local time
    // is one hour ahead.
    if (!text.EndsWith("Z") || !time.ParseISOCombined(text.Left(text.length() - 1), 'T'))
        return text;
    return time.FromTimezone(wxDateTime::UTC).Format("%Y-%m-%d %H:%M");
}

namespace {

wxString StateOf(const ListedBackup& b) {
    return b.whole ? _("whole") : b.readable ? _("incomplete") : _("cannot be read");
}

}  // namespace

BackupChoiceDialog::BackupChoiceDialog(wxWindow* parent, const wxString& serial,
                                       std::vector<ListedBackup> listed)
    : wxDialog(parent, wxID_ANY, Tr("Restore settings…"), wxDefaultPosition, wxSize(720, 320),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      backups(std::move(listed)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(
        new wxStaticText(this, wxID_ANY,
                         wxString::Format(_("Backups of the device %s, newest first:"), serial)),
        0, wxALL, 5);
    table = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, kTableName);
    sizer->Add(table, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, kOtherFile, Tr("Other file…"), wxDefaultPosition, wxDefaultSize,
                              0, wxDefaultValidator, kOtherName));
    buttons->AddStretchSpacer();
    restore = new wxButton(this, wxID_OK, _("Restore"), wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, kRestoreName);
    restore->SetDefault();
    buttons->Add(restore, 0, wxRIGHT, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL));
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
    // Fill needs the table and the button to exist. It runs before the handlers are bound, so it
    // sets the button's state itself instead of relying on the selection event.
    Fill();
    Bind(wxEVT_LIST_ITEM_SELECTED, &BackupChoiceDialog::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &BackupChoiceDialog::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &BackupChoiceDialog::OnActivated, this);
    // wxDialog ends by itself for its OK and Cancel buttons but not for this id, so the answer is
    // given here.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kOtherFile); }, kOtherFile);
    Layout();
    ShowEveryColumn(table);
}

void BackupChoiceDialog::Fill() {
    for (const char* title : {wxTRANSLATE("Time"), wxTRANSLATE("Firmware"),
                              wxTRANSLATE("Taken before"), wxTRANSLATE("State")})
        table->AppendColumn(wxGetTranslation(title));
    long newestWhole = -1;
    for (long row = 0; row < long(backups.size()); ++row) {
        const ListedBackup& b = backups[size_t(row)];
        const wxString before = TakenBeforeText(b);
        table->InsertItem(row, BackupTimeText(BackupTime(b)));
        table->SetItem(row, 1, ShortVersionText(b.backup.firmware));
        table->SetItem(row, 2, before.empty() ? wxString("-") : before);
        table->SetItem(row, 3, StateOf(b));
        // The list comes newest first, so the first whole row is the newest: with incomplete,
        // whole, whole it is row 1.
        if (b.whole && newestWhole < 0) newestWhole = row;
    }
    FitColumns(table);
    // The one a restore would take: the newest whole one, never an incomplete one.
    if (newestWhole >= 0) {
        table->SetItemState(newestWhole, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        table->EnsureVisible(newestWhole);
    }
    restore->Enable(ChosenRow() >= 0);
}

long BackupChoiceDialog::ChosenRow() const {
    // GetNextItem gives -1 when nothing is selected, which the range check turns into "none
    // chosen".
    const long row = table->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return row >= 0 && row < long(backups.size()) && backups[size_t(row)].whole ? row : -1;
}

wxString BackupChoiceDialog::Path() const {
    const long row = ChosenRow();
    return row >= 0 ? backups[size_t(row)].path : wxString();
}

void BackupChoiceDialog::OnSelected(wxListEvent& event) {
    restore->Enable(ChosenRow() >= 0);
    event.Skip();
}

void BackupChoiceDialog::OnActivated(wxListEvent&) {
    // Activating a row does not pass through the Restore button, so the button's disabled state
    // does not help here and the row is checked again.
    if (ChosenRow() >= 0) EndModal(wxID_OK);
}
