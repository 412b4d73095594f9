// The window tests run inside one application object of the program's own
// class, started without its OnInit: each test drives OnInit, windows and
// dialogs itself. Needs an X display (the test script runs Xvfb).
#include <cstdio>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/Translations.h"
#include "app/kvd03_configureApp.h"
#include "log/DiagnosticLog.h"
#include "tests/gui/TestDisplay.h"

namespace {

class GuiTestApp : public kvd03_configureApp {
public:
    // The tests call kvd03_configureApp::OnInit with the arguments they need.
    bool OnInit() override { return true; }
};

// A failed toolkit assertion (including an unexpected or missing modal dialog
// reported by wx/testing.h) fails the running test instead of opening a box.
void AssertToTestFailure(const wxString& file, int line, const wxString& func,
                         const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
        << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // The tests expect the program's own English texts whatever the user's
    // language; the translation tests choose theirs. The catalogues are those
    // of the build tree.
    wxUnsetEnv("LANGUAGE");
    wxString all;
    if (wxGetEnv("LC_ALL", &all)) {
        wxSetEnv("LC_CTYPE", all);
        wxUnsetEnv("LC_ALL");
    }
    wxSetEnv("LC_MESSAGES", "C");
    AddCatalogueFolder(KVD_LOCALE_DIR);

    gui_test::UseAllottedDisplay();
    GuiTestApp* const app = new GuiTestApp;
    wxApp::SetInstance(app);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit: is DISPLAY set (Xvfb)?\n");
        return 1;
    }
    // The program's start-up writes its diagnostic log here, not into the
    // user's data folder.
    wxString logFolder = wxFileName::CreateTempFileName("kvdguilog");
    wxRemoveFile(logFolder);
    wxMkdir(logFolder);
    app->SetDiagnosticLogFolder(logFolder);
    wxSetAssertHandler(AssertToTestFailure);
    wxLog::SetLogLevel(wxLOG_Info);  // no debug chatter between the test results
    wxTheApp->SetExitOnFrameDelete(false);
    int result;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    StopDiagnosticLog();
    wxFileName::Rmdir(logFolder, wxPATH_RMDIR_RECURSIVE);
    wxEntryCleanup();
    return result;
}
