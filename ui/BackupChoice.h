// File > "Restore settings…": the backups of the selected device, newest
// first, as a table (the time in local time, the firmware each was taken on,
// what it was taken before, whole or not), with a button to choose another
// file. Only a whole backup can be chosen; the newest whole one is selected
// at the start, never an incomplete one.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "engine/BackupList.h"

class wxButton;
class wxListCtrl;
class wxListEvent;

// A label with characters outside ASCII ("…"): its text is UTF-8 whatever the
// locale, then translated (scripts/make-pot extracts Tr("...") too).
wxString Tr(const char* utf8);

// A backup's time ("2026-12-16T07:01:02Z", UTC) as the user's local time,
// "2026-12-16 08:01"; a text that is not such a time is shown as it stands.
wxString BackupTimeText(const std::string& utc);

// ShowModal: wxID_OK with Path() the chosen backup, kOtherFile for "Other
// file…" (the caller asks for it), wxID_CANCEL.
class BackupChoiceDialog : public wxDialog {
public:
    static constexpr int kOtherFile = wxID_OPEN;
    // The names tests find the controls by.
    static constexpr const char* kTableName = "ID_BACKUP_LIST";
    static constexpr const char* kRestoreName = "ID_BACKUP_RESTORE";
    static constexpr const char* kOtherName = "ID_BACKUP_OTHER";

    BackupChoiceDialog(wxWindow* parent, const wxString& serial, std::vector<ListedBackup> backups);

    // The backup chosen (a whole one); "" when none is.
    wxString Path() const;

private:
    void Fill();
    void OnSelected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    // The table's selected row when it is a whole backup; -1 otherwise.
    long ChosenRow() const;

    std::vector<ListedBackup> backups;
    wxListCtrl* table = nullptr;
    wxButton* restore = nullptr;
};
