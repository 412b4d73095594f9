#include "ui/PasswordQuery.h"

#include <wx/intl.h>
#include <wx/textdlg.h>

bool QueryPassword(wxWindow* parent, wxString& password) {
    // Created for this one question and destroyed when it is answered, so the
    // entered text lives no longer than needed.
    wxPasswordEntryDialog prompt(parent, _("Password query"), _("Enter password"), wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK) return false;
    password = prompt.GetValue();
    return true;
}
