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

private:
    wxWeakRef<kvd03_configureFrame> mainWindow;
};
