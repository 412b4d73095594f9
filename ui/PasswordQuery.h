// Asks the user for a device's password. The password is handed straight to
// the caller; it is never logged, shown in a title or written anywhere.
#pragma once

#include <wx/string.h>

class wxWindow;

// Shows the modal password prompt over parent. Returns true and fills password
// when the user confirmed with OK; false when the prompt was cancelled or
// closed (password is then left untouched).
bool QueryPassword(wxWindow* parent, wxString& password);
