// The diagnostic log written into a temporary folder of the test's own, for
// tests that check what a part of the program logs. The folder and the log
// are gone however the test ends (the object's end stops the log first).
#pragma once

#include <wx/filefn.h>
#include <wx/filename.h>

#include "log/DiagnosticLog.h"

class TempDiagnosticLog {
public:
    // prefix: the start of the folder's name, to tell the tests' folders apart.
    explicit TempDiagnosticLog(const char* prefix)
        : folder(wxFileName::CreateTempFileName(prefix)) {
        wxRemoveFile(folder);
        if (!wxMkdir(folder)) return;
        DiagnosticLogOptions options;
        options.folder = folder;
        started = StartDiagnosticLog(options);
    }
    ~TempDiagnosticLog() {
        StopDiagnosticLog();
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
    TempDiagnosticLog(const TempDiagnosticLog&) = delete;
    TempDiagnosticLog& operator=(const TempDiagnosticLog&) = delete;

    // Whether the log writes its file in the folder.
    bool Started() const { return started; }
    const wxString& Folder() const { return folder; }

private:
    wxString folder;
    bool started = false;
};
