// The application object: checks the command line and opens the device list.
#pragma once

#include <wx/app.h>
#include <wx/weakref.h>

#include "ui/kvd03_configureFrame.h"

class kvd03_configureApp : public wxApp {
public:
    bool OnInit() override;

    // The device list window opened by OnInit; null before that, when OnInit
    // ended the program, and once the window is gone. The toolkit owns the
    // window once it is shown.
    kvd03_configureFrame* MainWindow() const { return mainWindow; }

    // Where OnInit starts the diagnostic log; empty (the default): the user's
    // data folder. Tests point it at a temporary folder.
    void SetDiagnosticLogFolder(const wxString& folder) { logFolder = folder; }

private:
    wxWeakRef<kvd03_configureFrame> mainWindow;
    wxString logFolder;
};
